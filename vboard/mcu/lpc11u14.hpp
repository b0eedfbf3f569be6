// The LPC11U14 as sold, in one place: its memories, the peripherals' base
// addresses and interrupt lines, the system-control bits that several models
// share, the start logic, the pins and the pin functions the board uses. A
// header of constants only, so that the core's memory map can take its
// addresses from here too. Each block's own registers and fields are in its
// model's header.
#pragma once
#include <cstdint>

namespace vb::lpc11u14 {

// ---- memory (LPC11U1x data sheet, "Memory") ---------------------------------
inline constexpr std::uint32_t kFlashBase = 0x00000000, kFlashSize = 32 * 1024;
inline constexpr std::uint32_t kRamBase = 0x10000000, kRamSize = 4 * 1024;  // local SRAM0
inline constexpr std::uint32_t kBootRomBase = 0x1FFF0000, kBootRomSize = 16 * 1024;
inline constexpr std::uint32_t kUsbSramBase = 0x20004000, kUsbSramSize = 2 * 1024;
// (The 2 KB SRAM1 at 0x20000000 is on the larger LPC11U3x parts only.)

// ---- base addresses ------------------------------------------------------
// APB peripherals sit in 16 KB slots from 0x40000000.
inline constexpr std::uint32_t kApbBase = 0x40000000, kApbSlot = 0x4000, kApbSlots = 32;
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
inline constexpr std::uint32_t kGpioBase = 0x50000000, kGpioSize = 0x4000;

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

// ---- SYSAHBCLKCTRL bits (bit numbers) ----------------------------------------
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
inline constexpr int kGroup0Int = 23;
inline constexpr int kGroup1Int = 24;
inline constexpr int kRam1 = 26;
inline constexpr int kUsbSram = 27;  // the USB RAM answers only while set; off at reset
}  // namespace ahb

// ---- PRESETCTRL bits (bit numbers; 0 = block held in reset) ------------------
namespace preset {
inline constexpr int kSsp0 = 0;  // SSP0_RST_N
inline constexpr int kI2c = 1;   // I2C_RST_N
inline constexpr int kSsp1 = 2;  // SSP1_RST_N
}  // namespace preset

// ---- PDRUNCFG / PDSLEEPCFG / PDAWAKECFG bits (masks; 1 = powered down) --------
namespace pd {
inline constexpr std::uint32_t kIrcOut = 1u << 0;  // IRCOUT_PD
inline constexpr std::uint32_t kIrc = 1u << 1;     // IRC_PD
inline constexpr std::uint32_t kFlash = 1u << 2;   // FLASH_PD
inline constexpr std::uint32_t kBod = 1u << 3;     // BOD_PD
inline constexpr std::uint32_t kAdc = 1u << 4;     // ADC_PD
inline constexpr std::uint32_t kSysOsc = 1u << 5;  // SYSOSC_PD
inline constexpr std::uint32_t kWdtOsc = 1u << 6;  // WDTOSC_PD
inline constexpr std::uint32_t kSysPll = 1u << 7;  // SYSPLL_PD
inline constexpr std::uint32_t kUsbPll = 1u << 8;  // USBPLL_PD
inline constexpr std::uint32_t kUsbPad = 1u << 10; // USBPAD_PD
}  // namespace pd

// ---- the start logic ------------------------------------------------------------
// What can wake the chip from deep-sleep and power-down: STARTERP0 bit n is pin
// interrupt n (IRQ n); STARTERP1 has the five sources below.
struct StartSource {
  int starterp1_bit;
  int irq;
};
inline constexpr StartSource kStartErP1Sources[] = {
    {12, irq::kWwdt},        // WWDTINT
    {13, irq::kBod},         // BODINT
    {19, irq::kUsbWakeup},   // USB_WAKEUP
    {20, irq::kGint0},       // GPIOINT0
    {21, irq::kGint1},       // GPIOINT1
};
inline constexpr std::uint32_t kStartErP0Mask = 0xFF;
constexpr std::uint32_t starterp1_mask() {
  std::uint32_t m = 0;
  for (const StartSource& s : kStartErP1Sources) m |= 1u << s.starterp1_bit;
  return m;
}
// The IRQ lines (as a mask, bit = IRQ number) STARTERP0 and STARTERP1 enable as
// wake-up sources.
constexpr std::uint32_t start_logic_irqs(std::uint32_t starterp0, std::uint32_t starterp1) {
  std::uint32_t m = (starterp0 & kStartErP0Mask) << irq::kPinInt0;
  for (const StartSource& s : kStartErP1Sources)
    if (starterp1 & (1u << s.starterp1_bit)) m |= 1u << s.irq;
  return m;
}

// ---- the SSP ports ---------------------------------------------------------------
struct SspPort {
  const char* name;
  std::uint32_t base;
  int irq;
  int ahb_clock;  // SYSAHBCLKCTRL bit
  int reset;      // PRESETCTRL bit
};
inline constexpr SspPort kSsp0Port{"SSP0", kSsp0Base, irq::kSsp0, ahb::kSsp0, preset::kSsp0};
inline constexpr SspPort kSsp1Port{"SSP1", kSsp1Base, irq::kSsp1, ahb::kSsp1, preset::kSsp1};

// ---- pins ------------------------------------------------------------------
inline constexpr int kPorts = 2;
inline constexpr int kPinsPerPort[kPorts] = {24, 32};  // P0.0..P0.23, P1.0..P1.31
inline constexpr std::uint32_t kPortMask[kPorts] = {0x00FFFFFFu, 0xFFFFFFFFu};
constexpr bool pin_exists(int port, int pin) {
  return port >= 0 && port < kPorts && pin >= 0 && pin < kPinsPerPort[port];
}
// Pin numbering of PINTSEL: P0.n is n, P1.n is 24 + n.
inline constexpr int kPintselPort1First = kPinsPerPort[0];
inline constexpr int kPintselPins = kPinsPerPort[0] + kPinsPerPort[1];  // 0..55 select a pin; 56..63 none
constexpr int pintsel_of(int port, int pin) { return port == 0 ? pin : kPintselPort1First + pin; }

inline constexpr int kPinInterruptChannels = 8;

// A pin function: the pin and the IOCON FUNC value that gives it the function.
struct PinFunction {
  int port, pin;
  std::uint32_t func;
};
namespace pinfunc {
inline constexpr PinFunction kScl{0, 4, 1};
inline constexpr PinFunction kSda{0, 5, 1};
inline constexpr PinFunction kMosi0{0, 9, 1};
inline constexpr PinFunction kSck0Pio1_29{1, 29, 1};
inline constexpr PinFunction kSck1Pio1_20{1, 20, 2};
inline constexpr PinFunction kMiso1Pio1_21{1, 21, 2};
inline constexpr PinFunction kMosi1Pio1_22{1, 22, 2};
inline constexpr PinFunction kAd7{0, 23, 1};
}  // namespace pinfunc
// The ADC channel AD7 is on P0.23.
inline constexpr int kAd7Channel = 7;

// ---- clocks ------------------------------------------------------------------
inline constexpr std::uint64_t kIrcHz = 12'000'000;
inline constexpr std::uint64_t kMaxSystemClockHz = 50'000'000;  // data-sheet limit of the core clock

}  // namespace vb::lpc11u14
