// A test rig for the I2C controller model: the controller on its own scheduler, and
// an interrupt-driven master that drives it the way the firmware's engine does (one
// handler run per SI, the status-code table of the driver), so that model tests can
// run whole transactions without the core.
#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "vboard/core/scheduler.hpp"
#include "vboard/mcu/i2c.hpp"

namespace vbtest {

using vb::I2c;
using vb::Picos;

struct I2cRig {
  enum State : std::uint8_t { kBusy = 6, kNoData = 7, kNackAddress = 8, kNackData = 9, kArbitration = 10,
                              kTimeout = 11, kOk = 12 };
  struct Seen {
    Picos time;
    std::uint8_t status;
  };
  struct Result {
    State state;
    std::vector<std::uint8_t> data;
  };

  vb::Scheduler sched;
  std::uint64_t pclk = 48'000'000;
  bool clocked = true;
  Picos irq_latency = 0;
  bool handler_enabled = true;  // false: the test drives the controller by hand
  std::vector<Seen> seen;  // every status the handler saw, with the time it ran
  I2c i2c{sched, [this] { return pclk; }, [this] { return clocked; }, [this](bool level) { on_irq(level); }};

  std::uint32_t rd(std::uint32_t off) {
    vb::MmioAccess a;
    return i2c.read(off, 4, a);
  }
  void wr(std::uint32_t off, std::uint32_t v) {
    vb::MmioAccess a;
    i2c.write(off, v, 4, a);
  }
  // I2CInit(I2CMASTER), the controller's part.
  void init(std::uint32_t sclh = 0x40, std::uint32_t scll = 0x40) {
    wr(I2c::kConclr, I2c::kConclrAac | I2c::kConclrSic | I2c::kConclrStac | I2c::kConclrI2enc);
    wr(I2c::kScll, scll);
    wr(I2c::kSclh, sclh);
    wr(I2c::kConset, I2c::kConsetI2en);
  }
  void run_for(Picos d) { sched.run_until(sched.now() + d); }

  // One transaction as I2C_write_read shapes it. Gives up after `timeout` of
  // virtual time without an interrupt, as the engine's iteration count would.
  Result transfer(std::uint8_t addr7, std::vector<std::uint8_t> out, std::size_t in_len,
                  Picos timeout = vb::ms(5)) {
    master_.clear();
    slave_.clear();
    std::uint8_t a = static_cast<std::uint8_t>(addr7 << 1);
    if (in_len && out.empty()) {
      master_.push_back(a | 1);
      write_len_ = 1;
    } else {
      master_.push_back(a);
      master_.insert(master_.end(), out.begin(), out.end());
      write_len_ = master_.size();
      if (in_len) master_.push_back(a | 1);
    }
    read_len_ = in_len;
    wr_ = rd_ = 0;
    state_ = kBusy;
    wr(I2c::kConset, I2c::kConsetSta);
    last_irq_ = sched.now();
    while (state_ == kBusy) {
      Picos deadline = last_irq_ + timeout;
      Picos next = sched.next_time();
      if (next > deadline) {
        sched.run_until(deadline);
        if (state_ == kBusy) state_ = kTimeout;
        break;
      }
      sched.run_until(next);
    }
    wr(I2c::kConclr, I2c::kConclrStac);
    Result r{state_, {}};
    if (state_ == kOk || state_ == kNoData) r.data = slave_;
    return r;
  }
  // By hand: runs events until SI is set, at most `limit` of virtual time; returns
  // STAT, or 0 if SI did not come.
  std::uint8_t until_si(Picos limit = vb::ms(1)) {
    Picos deadline = sched.now() + limit;
    while (!i2c.irq_level()) {
      Picos next = sched.next_time();
      if (next > deadline) {
        sched.run_until(deadline);
        return 0;
      }
      sched.run_until(next);
    }
    return static_cast<std::uint8_t>(rd(I2c::kStat));
  }
  // By hand: the next action, chosen by `set` bits in CONSET and `clear` bits
  // (besides SI) in CONCLR, with `dat` in DAT when given.
  std::uint8_t step(std::optional<std::uint8_t> dat, std::uint32_t set = 0, std::uint32_t clear = 0) {
    if (dat) wr(I2c::kDat, *dat);
    if (set) wr(I2c::kConset, set);
    wr(I2c::kConclr, I2c::kConclrSic | clear);
    return until_si();
  }

  bool ok(const Result& r) const { return r.state == kOk || r.state == kNoData; }

  std::vector<std::uint8_t> statuses() const {
    std::vector<std::uint8_t> s;
    for (const auto& x : seen) s.push_back(x.status);
    return s;
  }

 private:
  void on_irq(bool level) {
    if (!level || !handler_enabled) return;
    sched.after(irq_latency, [this] {
      if (i2c.irq_level()) handler();
    });
  }
  // I2C_IRQHandler.
  void handler() {
    last_irq_ = sched.now();
    auto st = static_cast<std::uint8_t>(rd(I2c::kStat));
    seen.push_back({sched.now(), st});
    auto send = [&] { wr(I2c::kDat, master_[wr_++]); };
    auto receive_next = [&] {
      if (rd_ + 1 < read_len_) wr(I2c::kConset, I2c::kConsetAa);
      else wr(I2c::kConclr, I2c::kConclrAac);
    };
    switch (st) {
      case 0x08:
        wr_ = 0;
        send();
        wr(I2c::kConclr, I2c::kConclrSic | I2c::kConclrStac);
        return;
      case 0x10:
        rd_ = 0;
        send();
        wr(I2c::kConclr, I2c::kConclrSic | I2c::kConclrStac);
        return;
      case 0x18:
        if (write_len_ == 1) {
          wr(I2c::kConset, I2c::kConsetSto);
          state_ = kNoData;
        } else {
          send();
        }
        break;
      case 0x20: wr(I2c::kConset, I2c::kConsetSto); state_ = kNackAddress; break;
      case 0x28:
        if (wr_ < write_len_) send();
        else if (read_len_) wr(I2c::kConset, I2c::kConsetSta);
        else {
          wr(I2c::kConset, I2c::kConsetSto);
          state_ = kOk;
        }
        break;
      case 0x30: wr(I2c::kConset, I2c::kConsetSto); state_ = kNackData; break;
      case 0x40: receive_next(); break;
      case 0x48: wr(I2c::kConset, I2c::kConsetSto); state_ = kNackAddress; break;
      case 0x50:
        slave_.push_back(static_cast<std::uint8_t>(rd(I2c::kDat)));
        ++rd_;
        receive_next();
        break;
      case 0x58:
        slave_.push_back(static_cast<std::uint8_t>(rd(I2c::kDat)));
        ++rd_;
        state_ = kOk;
        wr(I2c::kConset, I2c::kConsetSto);
        break;
      default: state_ = kArbitration; break;
    }
    wr(I2c::kConclr, I2c::kConclrSic);
  }

  std::vector<std::uint8_t> master_, slave_;
  std::size_t write_len_ = 0, read_len_ = 0, wr_ = 0, rd_ = 0;
  State state_ = kBusy;
  Picos last_irq_ = 0;
};

}  // namespace vbtest
