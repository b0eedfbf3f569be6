// The chip's registers at their addresses, for the tests that reach them over the
// bus (Board::mmio_read / mmio_write, the MMIO log, code put into RAM): each block's
// base from the chip's header (vboard/mcu/lpc11u14.hpp) plus the offset its model
// declares, and the core's system control space.
#pragma once
#include <cstdint>

#include "vboard/mcu/adc.hpp"
#include "vboard/mcu/gpio.hpp"
#include "vboard/mcu/i2c.hpp"
#include "vboard/mcu/iocon.hpp"
#include "vboard/mcu/lpc11u14.hpp"
#include "vboard/mcu/pint.hpp"
#include "vboard/mcu/pmu.hpp"
#include "vboard/mcu/ssp.hpp"
#include "vboard/mcu/syscon.hpp"

namespace chip {

using namespace vb::lpc11u14;
using vb::Adc, vb::Gpio, vb::GroupInterrupt, vb::I2c, vb::Iocon, vb::PinInterrupts, vb::Pmu, vb::Ssp, vb::Syscon;

constexpr std::uint32_t syscon(std::uint32_t offset) { return kSysconBase + offset; }
constexpr std::uint32_t iocon(int port, int pin) { return kIoconBase + Iocon::offset_of(port, pin); }
constexpr std::uint32_t gpio(std::uint32_t offset) { return kGpioBase + offset; }
constexpr std::uint32_t pint(std::uint32_t offset) { return kPintBase + offset; }
constexpr std::uint32_t gint0(std::uint32_t offset) { return kGint0Base + offset; }
constexpr std::uint32_t pmu(std::uint32_t offset) { return kPmuBase + offset; }
constexpr std::uint32_t ssp0(std::uint32_t offset) { return kSsp0Port.base + offset; }
constexpr std::uint32_t ssp1(std::uint32_t offset) { return kSsp1Port.base + offset; }
constexpr std::uint32_t i2c(std::uint32_t offset) { return kI2cBase + offset; }
constexpr std::uint32_t adc(std::uint32_t offset) { return kAdcBase + offset; }

// The registers most tests look at.
inline constexpr std::uint32_t kSysAhbClkCtrl = syscon(Syscon::kSysAhbClkCtrl);
inline constexpr std::uint32_t kPdRunCfg = syscon(Syscon::kPdRunCfg);
constexpr std::uint32_t pintsel(int ch) { return syscon(Syscon::kPintSel(ch)); }
// A SYSAHBCLKCTRL bit as a mask.
constexpr std::uint32_t ahb_clock(int bit) { return 1u << bit; }

// The system control space of the core, as on every ARMv6-M part.
namespace scs {
inline constexpr std::uint32_t kSystCsr = 0xE000E010, kSystRvr = 0xE000E014, kSystCvr = 0xE000E018,
                               kSystCalib = 0xE000E01C;
inline constexpr std::uint32_t kIser = 0xE000E100, kIcer = 0xE000E180, kIspr = 0xE000E200, kIcpr = 0xE000E280;
inline constexpr std::uint32_t kIpr0 = 0xE000E400;
inline constexpr std::uint32_t kCpuid = 0xE000ED00, kIcsr = 0xE000ED04, kAircr = 0xE000ED0C, kScr = 0xE000ED10;
inline constexpr std::uint32_t kCcr = 0xE000ED14, kShpr2 = 0xE000ED1C, kShpr3 = 0xE000ED20;
inline constexpr std::uint32_t kScrSleepDeep = 1u << 2;
}  // namespace scs

}  // namespace chip
