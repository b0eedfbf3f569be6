// Transaction-level bus interfaces between the microcontroller's controllers and
// the board's devices. Neither side knows the other's type.
#pragma once
#include <cstdint>

namespace vb {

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
};

// A device on an SPI port. It sees frames only while its own chip select is active
// (the board wires the chip select net to it); `bits` is the frame size, 4 to 16.
class SpiDevice {
 public:
  virtual ~SpiDevice() = default;
  virtual bool selected() const = 0;
  virtual std::uint16_t transfer(std::uint16_t mosi, unsigned bits) = 0;
  virtual const char* name() const = 0;
};

}  // namespace vb
