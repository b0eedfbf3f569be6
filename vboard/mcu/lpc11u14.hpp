// The LPC11U14's memory map of peripherals, its interrupt lines and the bit
// numbers of the system-control registers that several models share.
#pragma once
#include <cstdint>

namespace vb::lpc11u14 {

// ---- base addresses ------------------------------------------------------
// APB peripherals sit in 16 KB slots from 0x40000000.
inline constexpr std::uint32_t kI2cBase = 0x40000000;
inline constexpr std::uint32_t kWwdtBase = 0x40004000;
inline constexpr std::uint32_t kUsartBase = 0x40008000;
inline constexpr std::uint32_t kCt16b0Base = 0x4000C000;
inline constexpr std::uint32_t kCt16b1Base = 0x40010000;
inline constexpr std::uint32_t kCt32b0Base = 0x40014000;
inline constexpr std::uint32_t kCt32b1Base = 0x40018000;
inline constexpr std::uint32_t kAdcBase = 0x4001C000;
inline constexpr std::uint32_t kPmuBase = 0x40038000;
inline constexpr std::uint32_t kFlashCtrlBase = 0x4003C000;
inline constexpr std::uint32_t kSsp0Base = 0x40040000;
inline constexpr std::uint32_t kIoconBase = 0x40044000;
inline constexpr std::uint32_t kSysconBase = 0x40048000;
inline constexpr std::uint32_t kPintBase = 0x4004C000;
inline constexpr std::uint32_t kSsp1Base = 0x40058000;
inline constexpr std::uint32_t kGint0Base = 0x4005C000;
inline constexpr std::uint32_t kGint1Base = 0x40060000;
inline constexpr std::uint32_t kUsbBase = 0x40080000;
// AHB.
inline constexpr std::uint32_t kGpioBase = 0x50000000;

// ---- interrupt lines (NVIC IRQ numbers; vector slot = 16 + IRQ) -----------
namespace irq {
inline constexpr int kPinInt0 = 0;  // pin interrupt channels 0..7 are IRQ 0..7
inline constexpr int kPinInt7 = 7;
inline constexpr int kGint0 = 8;
inline constexpr int kGint1 = 9;
inline constexpr int kSsp1 = 14;
inline constexpr int kI2c = 15;
inline constexpr int kCt16b0 = 16;
inline constexpr int kCt16b1 = 17;
inline constexpr int kCt32b0 = 18;
inline constexpr int kCt32b1 = 19;
inline constexpr int kSsp0 = 20;
inline constexpr int kUsart = 21;
inline constexpr int kUsb = 22;
inline constexpr int kUsbFiq = 23;
inline constexpr int kAdc = 24;
inline constexpr int kWwdt = 25;
inline constexpr int kBod = 26;
inline constexpr int kFlash = 27;
inline constexpr int kUsbWakeup = 30;
}  // namespace irq

// ---- SYSAHBCLKCTRL bits ----------------------------------------------------
namespace ahb {
inline constexpr int kSys = 0;  // reads 1, not writable
inline constexpr int kRom = 1;
inline constexpr int kRam0 = 2;
inline constexpr int kFlashReg = 3;
inline constexpr int kFlashArray = 4;
inline constexpr int kI2c = 5;
inline constexpr int kGpio = 6;
inline constexpr int kCt16b0 = 7;
inline constexpr int kCt16b1 = 8;
inline constexpr int kCt32b0 = 9;
inline constexpr int kCt32b1 = 10;
inline constexpr int kSsp0 = 11;
inline constexpr int kUsart = 12;
inline constexpr int kAdc = 13;
inline constexpr int kUsb = 14;
inline constexpr int kWwdt = 15;
inline constexpr int kIocon = 16;
inline constexpr int kSsp1 = 18;
inline constexpr int kPint = 19;
inline constexpr int kGroup0 = 23;
inline constexpr int kGroup1 = 24;
inline constexpr int kRam1 = 26;
inline constexpr int kUsbRam = 27;
}  // namespace ahb

// ---- PRESETCTRL bits (0 = block held in reset) -----------------------------
namespace preset {
inline constexpr int kSsp0 = 0;
inline constexpr int kI2c = 1;
inline constexpr int kSsp1 = 2;
}  // namespace preset

// ---- PDRUNCFG / PDSLEEPCFG / PDAWAKECFG bits (1 = powered down) ------------
namespace pd {
inline constexpr std::uint32_t kIrcOut = 1u << 0;
inline constexpr std::uint32_t kIrc = 1u << 1;
inline constexpr std::uint32_t kFlash = 1u << 2;
inline constexpr std::uint32_t kBod = 1u << 3;
inline constexpr std::uint32_t kAdc = 1u << 4;
inline constexpr std::uint32_t kSysOsc = 1u << 5;
inline constexpr std::uint32_t kWdtOsc = 1u << 6;
inline constexpr std::uint32_t kSysPll = 1u << 7;
inline constexpr std::uint32_t kUsbPll = 1u << 8;
inline constexpr std::uint32_t kUsbPad = 1u << 10;
}  // namespace pd

// ---- pins ------------------------------------------------------------------
inline constexpr int kPorts = 2;
inline constexpr int kPinsPerPort[kPorts] = {24, 32};  // P0.0..P0.23, P1.0..P1.31
inline constexpr std::uint32_t kPortMask[kPorts] = {0x00FFFFFFu, 0xFFFFFFFFu};
constexpr bool pin_exists(int port, int pin) {
  return port >= 0 && port < kPorts && pin >= 0 && pin < kPinsPerPort[port];
}
// Pin numbering of PINTSEL: P0.n is n, P1.n is 24 + n.
inline constexpr int kPintselPort1First = 24;
inline constexpr int kPintselPins = 24 + 32;  // 0..55 select a pin; 56..63 select none

inline constexpr int kPinInterruptChannels = 8;

inline constexpr std::uint64_t kIrcHz = 12'000'000;
inline constexpr std::uint64_t kMaxSystemClockHz = 50'000'000;  // data-sheet limit of the core clock

}  // namespace vb::lpc11u14
