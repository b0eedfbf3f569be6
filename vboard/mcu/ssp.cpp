#include "ssp.hpp"

#include <array>

namespace vb {

namespace {

// Table order must match Ssp::Index.
constexpr std::array<RegDef, 9> kSspRegs{{
    {Ssp::kCr0, "CR0", 0x0000, 0xFFFF},
    {Ssp::kCr1, "CR1", 0x0, 0xF},
    {Ssp::kDr, "DR", 0x0000, 0},      // FIFOs: handled in on_read/on_write
    {Ssp::kSr, "SR", 0x03, 0},        // TFE | TNF
    {Ssp::kCpsr, "CPSR", 0x00, 0xFE}, // even divider; bit 0 reads 0
    {Ssp::kImsc, "IMSC", 0x0, 0xF},
    {Ssp::kRis, "RIS", 0x8, 0},       // TXRIS: the empty transmit FIFO is half empty
    {Ssp::kMis, "MIS", 0x0, 0},
    {Ssp::kIcr, "ICR", 0x0, 0},       // write-only
}};

constexpr std::size_t kNoteLimit = 1000;

}  // namespace

Ssp::Ssp(const SspPortInfo& port, Scheduler& scheduler, std::function<std::uint64_t()> pclk_hz,
         std::function<bool()> powered_and_out_of_reset, std::function<void(bool)> irq)
    : RegisterBlock(port.name, kSspRegs),
      port_(port),
      scheduler_(scheduler),
      pclk_hz_(std::move(pclk_hz)),
      usable_(std::move(powered_and_out_of_reset)),
      irq_(std::move(irq)) {}

Ssp::~Ssp() { cancel_events(); }

void Ssp::cancel_events() {
  if (frame_event_) scheduler_.cancel(frame_event_);
  if (timeout_event_) scheduler_.cancel(timeout_event_);
  frame_event_ = timeout_event_ = 0;
}

void Ssp::note(std::string text) {
  if (notes_.size() < kNoteLimit) notes_.push_back(SspNote{scheduler_.now(), std::string(port_.name) + ": " + text});
}

bool Ssp::usable() const { return !in_reset_ && (!usable_ || usable_()); }

std::uint32_t Ssp::read(std::uint32_t offset, unsigned size, MmioAccess& access) {
  if (!usable()) {
    ++gated_accesses_;
    if (!gated_noted_) {
      gated_noted_ = true;
      note("register read with the block's clock off or in reset (reads 0)");
    }
    return 0;
  }
  return RegisterBlock::read(offset, size, access);
}

void Ssp::write(std::uint32_t offset, std::uint32_t value, unsigned size, MmioAccess& access) {
  if (!usable()) {
    ++gated_accesses_;
    if (!gated_noted_) {
      gated_noted_ = true;
      note("register write with the block's clock off or in reset (ignored)");
    }
    return;
  }
  RegisterBlock::write(offset, value, size, access);
}

void Ssp::hold_in_reset(bool asserted) {
  if (asserted) {
    reset();
    in_reset_ = true;
  } else {
    in_reset_ = false;
  }
}

void Ssp::on_reset() {
  cancel_events();
  tx_.clear();
  rx_.clear();
  shifting_ = false;
  latched_ = 0;
  stalled_noted_ = false;
  gated_noted_ = false;
  update_irq();
}

void Ssp::clock_changed() { try_start(); }

unsigned Ssp::data_bits() const {
  unsigned dss = values_[iCr0] & kCr0Dss;
  return dss < 3 ? 4 : dss + 1;  // 0..2 are reserved
}

std::uint32_t Ssp::pclk_cycles_per_bit() const {
  std::uint32_t cpsdvsr = values_[iCpsr] & 0xFE;
  if (cpsdvsr < 2) cpsdvsr = 2;
  std::uint32_t scr = (values_[iCr0] & kCr0Scr) >> 8;
  return cpsdvsr * (scr + 1);
}

Picos Ssp::bit_period(std::uint64_t pclk) const {
  Picos p = cycles_to_picos(pclk_cycles_per_bit(), pclk);
  return p ? p : 1;
}

std::uint32_t Ssp::raw_interrupts() const {
  std::uint32_t ris = latched_;
  if (rx_.size() >= kFifoDepth / 2) ris |= kIntRx;
  if (tx_.size() <= kFifoDepth / 2) ris |= kIntTx;
  return ris;
}

void Ssp::update_irq() {
  bool level = (raw_interrupts() & values_[iImsc]) != 0;
  if (level == irq_level_) return;
  irq_level_ = level;
  if (irq_) irq_(level);
}

// A frame moves from the transmit FIFO into the shift register.
void Ssp::try_start() {
  if (in_reset_ || shifting_ || tx_.empty()) return;
  std::uint32_t cr1 = values_[iCr1];
  if (!(cr1 & kCr1Sse) || (cr1 & kCr1Ms)) return;
  std::uint64_t pclk = pclk_hz_ ? pclk_hz_() : 0;
  if (pclk == 0) {
    if (!stalled_noted_) {
      stalled_noted_ = true;
      note("frame waiting: SSP_PCLK is 0");
    }
    return;
  }
  stalled_noted_ = false;
  unsigned bits = data_bits();
  std::uint16_t mask = static_cast<std::uint16_t>((1u << bits) - 1);
  current_ = SspFrame{};
  current_.start = scheduler_.now();
  current_.mosi = static_cast<std::uint16_t>(tx_.front() & mask);
  current_.bits = static_cast<std::uint8_t>(bits);
  current_.loopback = (cr1 & kCr1Lbm) != 0;
  tx_.pop_front();
  shifting_ = true;
  Picos duration = cycles_to_picos(std::uint64_t{pclk_cycles_per_bit()} * bits, pclk);
  if (duration == 0) duration = 1;
  current_.end = current_.start + duration;
  frame_event_ = scheduler_.at(current_.end, [this] { finish_frame(); });
  update_irq();
}

void Ssp::finish_frame() {
  frame_event_ = 0;
  shifting_ = false;
  SspFrame f = current_;
  std::uint16_t mask = static_cast<std::uint16_t>((1u << f.bits) - 1);
  if (f.loopback) {
    f.miso = f.mosi;
  } else if (pins_routed_ && !pins_routed_()) {
    f.unrouted = true;
    f.miso = mask;
  } else {
    std::uint16_t miso = mask;
    for (SpiDevice* d : devices_) {
      if (!d->selected()) continue;
      miso &= d->transfer(f.mosi, f.bits);
      ++f.devices;
    }
    if (f.devices > 1) note("frame with more than one device selected");
    f.miso = miso & mask;
  }
  if (rx_.size() >= kFifoDepth) {
    f.overrun = true;
    latched_ |= kIntRor;
  } else {
    rx_.push_back(f.miso);
  }
  ++frames_total_;
  if (log_limit_ > 0) {
    if (log_.size() >= log_limit_) log_.pop_front();
    log_.push_back(f);
  }
  rx_activity();
  try_start();
  update_irq();
}

void Ssp::rx_activity() {
  if (timeout_event_) {
    scheduler_.cancel(timeout_event_);
    timeout_event_ = 0;
  }
  if (rx_.empty()) {
    latched_ &= ~kIntRt;
    return;
  }
  std::uint64_t pclk = pclk_hz_ ? pclk_hz_() : 0;
  if (pclk == 0) return;
  timeout_event_ = scheduler_.after(bit_period(pclk) * kTimeoutBits, [this] { timeout_expired(); });
}

void Ssp::timeout_expired() {
  timeout_event_ = 0;
  if (rx_.empty()) return;
  latched_ |= kIntRt;
  update_irq();
}

std::uint32_t Ssp::on_read(std::size_t index, std::uint32_t stored, MmioAccess& access) {
  switch (index) {
    case iDr: {
      access.side_effect = true;
      if (rx_.empty()) return 0;
      std::uint16_t v = rx_.front();
      rx_.pop_front();
      rx_activity();
      update_irq();
      return v;
    }
    case iSr: {
      std::uint32_t sr = 0;
      if (tx_.empty()) sr |= kSrTfe;
      if (tx_.size() < kFifoDepth) sr |= kSrTnf;
      if (!rx_.empty()) sr |= kSrRne;
      if (rx_.size() >= kFifoDepth) sr |= kSrRff;
      if (shifting_ || !tx_.empty()) sr |= kSrBsy;
      return sr;
    }
    case iRis: return raw_interrupts();
    case iMis: return raw_interrupts() & values_[iImsc];
    case iIcr: return 0;
    default: return stored;
  }
}

void Ssp::on_write(std::size_t index, std::uint32_t before, std::uint32_t after, std::uint32_t written,
                   MmioAccess& access) {
  (void)access;
  switch (index) {
    case iCr0:
      if (before != after) {
        if ((after & kCr0Dss) < 3) note("CR0.DSS " + std::to_string(after & kCr0Dss) + " is reserved; shifting 4-bit frames");
        if (after & kCr0Frf) note("CR0.FRF " + std::to_string((after & kCr0Frf) >> 4) + ": only the SPI frame format is modelled");
      }
      break;
    case iCr1:
      if ((before & kCr1Sse) && ((before ^ after) & kCr1Ms)) {
        values_[iCr1] = (after & ~kCr1Ms) | (before & kCr1Ms);  // MS is frozen while enabled
        note("CR1.MS written while SSE is set (ignored)");
      }
      if ((values_[iCr1] & (kCr1Sse | kCr1Ms)) == (kCr1Sse | kCr1Ms) && !(before & kCr1Sse))
        note("slave mode is not modelled: no frames move");
      try_start();
      break;
    case iDr:
      if (tx_.size() >= kFifoDepth) {
        note("DR write with the transmit FIFO full (frame lost)");
      } else {
        tx_.push_back(static_cast<std::uint16_t>(written & 0xFFFF));
        try_start();
      }
      update_irq();
      break;
    case iCpsr:
      if (before != after && after < 2) note("CPSR.CPSDVSR " + std::to_string(after) + " is below 2; shifting as 2");
      break;
    case iImsc: update_irq(); break;
    case iIcr:
      latched_ &= ~(written & (kIntRor | kIntRt));
      update_irq();
      break;
    default: break;
  }
}

}  // namespace vb
