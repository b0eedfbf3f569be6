// Reading traces back for the tests: a small VCD reader (wires and reals, the
// subset the writer uses) and the bus decoders of sigrok-cli run on a file,
// their output turned into the notation of the board's own logs.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace vcdtest {

namespace fs = std::filesystem;

struct Change {
  std::uint64_t ns;
  double value;
  bool operator==(const Change&) const = default;
};

struct Trace {
  std::map<std::string, std::vector<Change>> signals;  // by name; the first entry is the value at the start
  std::map<std::string, std::string> kind;            // "wire" or "real"
  std::map<std::string, std::string> scope;           // "board.pins", ...
  std::vector<std::string> order;                     // declaration order
  std::uint64_t first_ns = 0, last_ns = 0;            // first and last time stamps
  std::string error;                                  // what did not parse

  const std::vector<Change>& of(const std::string& name) const {
    static const std::vector<Change> none;
    auto it = signals.find(name);
    return it == signals.end() ? none : it->second;
  }
  // The value of `name` at `ns` (after the changes at `ns`).
  double at(const std::string& name, std::uint64_t ns) const {
    double v = 0;
    for (const Change& c : of(name)) {
      if (c.ns > ns) break;
      v = c.value;
    }
    return v;
  }
};

inline Trace read_vcd(const fs::path& path) {
  Trace t;
  std::ifstream in(path);
  if (!in) {
    t.error = "cannot open " + path.string();
    return t;
  }
  std::map<std::string, std::string> name_of;  // id -> name
  std::vector<std::string> scopes;
  std::string word;
  bool body = false, have_time = false;
  std::uint64_t now = 0;
  while (in >> word) {
    if (!body) {
      if (word == "$scope") {
        std::string kind, name;
        in >> kind >> name >> word;
        scopes.push_back(name);
      } else if (word == "$upscope") {
        in >> word;
        if (!scopes.empty()) scopes.pop_back();
      } else if (word == "$var") {
        std::string kind, size, id, name;
        in >> kind >> size >> id >> name >> word;
        name_of[id] = name;
        t.kind[name] = kind;
        std::string s;
        for (const std::string& p : scopes) s += (s.empty() ? "" : ".") + p;
        t.scope[name] = s;
        t.order.push_back(name);
        t.signals[name];
      } else if (word == "$enddefinitions") {
        in >> word;
        body = true;
      } else if (word[0] == '$' && word != "$end") {
        while (in >> word && word != "$end") {
        }
      }
      continue;
    }
    if (word == "$dumpvars" || word == "$end") continue;
    if (word[0] == '#') {
      std::uint64_t ns = std::stoull(word.substr(1));
      if (have_time && ns <= now) t.error = "time stamp " + word + " does not move forward";
      if (!have_time) t.first_ns = ns;
      have_time = true;
      now = ns;
      t.last_ns = ns;
      continue;
    }
    std::string id;
    double value;
    if (word[0] == 'r') {
      in >> id;
      value = std::strtod(word.c_str() + 1, nullptr);
    } else {
      id = word.substr(1);
      value = word[0] == '1' ? 1.0 : 0.0;
    }
    auto n = name_of.find(id);
    if (n == name_of.end()) {
      t.error = "change of undeclared '" + id + "'";
      continue;
    }
    auto& list = t.signals[n->second];
    if (!list.empty() && list.back().ns == now) t.error = n->second + " changes twice at " + std::to_string(now);
    if (!list.empty() && list.back().value == value) t.error = n->second + " written without a change at " + std::to_string(now);
    list.push_back(Change{now, value});
  }
  return t;
}

// Runs a shell command; its standard output, and the exit status.
inline std::string run(const std::string& command, int& status) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) {
    status = -1;
    return out;
  }
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  status = ::pclose(p);
  return out;
}

inline std::string quoted(const fs::path& p) {
  std::string q(1, '\'');
  q += p.string();
  q += '\'';
  return q;
}

// sigrok's I2C decoder on the file's I2C_SCL and I2C_SDA, written as the
// controller's log writes a bus: "S D0+ 03+ Sr D1+ 12+ 59- P".
inline std::string sigrok_i2c(const fs::path& vcd, std::string& error) {
  int status = 0;
  const std::string out = run("sigrok-cli -i " + quoted(vcd) +
                                  " -I vcd:compress=1000 -P i2c:scl=I2C_SCL:sda=I2C_SDA -A i2c=addr-data 2>&1",
                              status);
  if (status != 0) {
    error = "sigrok-cli failed (" + std::to_string(status) + "): " + out.substr(0, 400);
    return {};
  }
  std::istringstream lines(out);
  std::string line, text;
  int pending = -1;
  auto put = [&](const std::string& s) { text += (text.empty() ? "" : " ") + s; };
  while (std::getline(lines, line)) {
    const std::string prefix = "i2c-1: ";
    if (line.rfind(prefix, 0) != 0) {
      error = "unexpected sigrok line: " + line;
      continue;
    }
    const std::string a = line.substr(prefix.size());
    unsigned v = 0;
    if (a == "Start") put("S");
    else if (a == "Start repeat") put("Sr");
    else if (a == "Stop") put("P");
    else if (std::sscanf(a.c_str(), "Address write: %x", &v) == 1) pending = static_cast<int>(v << 1);
    else if (std::sscanf(a.c_str(), "Address read: %x", &v) == 1) pending = static_cast<int>(v << 1 | 1);
    else if (std::sscanf(a.c_str(), "Data write: %x", &v) == 1 || std::sscanf(a.c_str(), "Data read: %x", &v) == 1)
      pending = static_cast<int>(v);
    else if (a == "ACK" || a == "NACK") {
      char b[8];
      std::snprintf(b, sizeof b, "%02X%c", pending & 0xFF, a == "ACK" ? '+' : '-');
      put(b);
      pending = -1;
    } else if (a != "Write" && a != "Read") {
      error = "unexpected sigrok annotation: " + a;
    }
  }
  return text;
}

// sigrok's SPI decoder on PREFIX_SCK, _MOSI, _MISO and _CS: the words (bytes,
// or up to 16 bits) each way.
struct SpiDecode {
  std::string prefix = "SSP0";
  unsigned mode = 0;
  unsigned wordsize = 8;
  bool cs_active_high = false;
};
struct SpiWords {
  std::vector<std::uint16_t> mosi, miso;
};
inline SpiWords sigrok_spi(const fs::path& vcd, const SpiDecode& d, std::string& error) {
  const fs::path bin = vcd.string() + ".bin";
  const std::string& p = d.prefix;
  const std::string decoder = "spi:clk=" + p + "_SCK:mosi=" + p + "_MOSI:miso=" + p + "_MISO:cs=" + p +
                              "_CS:cs_polarity=" + (d.cs_active_high ? "active-high" : "active-low") +
                              ":cpol=" + std::to_string(d.mode >> 1) + ":cpha=" + std::to_string(d.mode & 1) +
                              ":wordsize=" + std::to_string(d.wordsize);
  int status = 0;
  // Downsampled to 100 MHz: the edges are 40 ns apart at the least (12 MHz SCK).
  // The binary output has each word's MISO, then its MOSI.
  run("sigrok-cli -i " + quoted(vcd) + " -I vcd:compress=1000:downsample=10 -P " + decoder + " -B spi > " +
          quoted(bin) + " 2>&1",
      status);
  std::ifstream in(bin, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  SpiWords w;
  if (status != 0) {
    error = "sigrok-cli failed (" + std::to_string(status) + "): " + std::string(bytes.begin(), bytes.end()).substr(0, 400);
    return w;
  }
  const std::size_t per = (d.wordsize + 7) / 8;
  for (std::size_t i = 0; i + 2 * per <= bytes.size(); i += 2 * per) {
    std::uint16_t so = 0, si = 0;
    for (std::size_t k = 0; k < per; ++k) {
      so = static_cast<std::uint16_t>(so << 8 | bytes[i + k]);
      si = static_cast<std::uint16_t>(si << 8 | bytes[i + per + k]);
    }
    w.miso.push_back(so);
    w.mosi.push_back(si);
  }
  if (bytes.size() % (2 * per)) error = "sigrok-cli gave a part of a word";
  return w;
}

// A directory of its own for the files a test writes, removed afterwards.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "vcd_test_XXXXXX").string();
    if (::mkdtemp(tmpl.data())) path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  fs::path operator/(const std::string& name) const { return path_ / name; }
  bool ok() const { return !path_.empty(); }

 private:
  fs::path path_;
};

}  // namespace vcdtest
