// Transaction-level bus interfaces between the microcontroller's controllers and
// the board's devices. Neither side knows the other's type.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

namespace vb {

// How the rule log names the part at a 7-bit I2C address: "I2C 0x1d".
inline std::string i2c_device_label(std::uint8_t address7) {
  char label[16];
  std::snprintf(label, sizeof label, "I2C 0x%02x", address7 & 0x7Fu);
  return label;
}

// An I2C slave. The controller addresses it after a START or repeated START;
// `start` returns the acknowledge of the address byte. Absent addresses are not
// acknowledged by anyone.
class I2cDevice {
 public:
  virtual ~I2cDevice() = default;
  virtual bool start(bool read) = 0;          // address matched; true = ACK
  virtual bool write(std::uint8_t byte) = 0;  // true = ACK
  virtual std::uint8_t read() = 0;            // master ACKs or NACKs afterwards
  virtual void stop() = 0;                    // STOP, or a START to another device
  virtual const char* name() const = 0;
  // The fastest SCL the device takes, from its data sheet; 0 = no limit. The
  // controller does not deliver a byte clocked faster: the device does not answer.
  virtual std::uint64_t max_scl_hz() const { return 0; }
};

// A device on an SPI port. It sees frames only while its own chip select is active
// (the board wires the chip select net to it); `bits` is the frame size, 4 to 16.
class SpiDevice {
 public:
  // SPI mode m = CPOL * 2 + CPHA; bit m of spi_modes() set = the device takes it.
  static constexpr unsigned kMode0 = 1u << 0, kMode1 = 1u << 1, kMode2 = 1u << 2, kMode3 = 1u << 3;

  virtual ~SpiDevice() = default;
  virtual bool selected() const = 0;
  virtual std::uint16_t transfer(std::uint16_t mosi, unsigned bits) = 0;
  virtual const char* name() const = 0;
  // The modes the device's data sheet states; the port garbles a frame clocked in
  // another one (see Ssp). Every device on this board samples on the rising edge.
  virtual unsigned spi_modes() const { return kMode0 | kMode1 | kMode2 | kMode3; }
  // The fastest SCK the device takes for the frame about to be clocked (it may
  // depend on the command under way); 0 = no limit.
  virtual std::uint64_t max_sck_hz() const { return 0; }
};

}  // namespace vb
