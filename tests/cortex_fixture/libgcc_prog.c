// A freestanding Cortex-M0 program that exercises the compiler's run-time library:
// 32- and 64-bit division and modulo, signed and unsigned, and single and double
// precision soft float (arithmetic, comparisons, conversions). Every result is
// folded into `results`; results[0] counts failed self-checks. It ends by calling
// done(), where the test stops both engines.
#include <stdint.h>

extern uint32_t __bss_start[], __bss_end[], __stack_top[];
void reset(void);

__attribute__((section(".vectors"), used)) static void* const vectors[2] = {__stack_top, (void*)reset};

volatile uint32_t results[48];

__attribute__((noinline)) void done(void) {
  for (;;) {
  }
}

static uint32_t state;  // no initialised data: there is no copy loop
static uint32_t next(void) {
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  return state;
}

static void fold(unsigned slot, uint32_t v) { results[slot] = results[slot] * 31u + v; }
static uint32_t bits_f(float f) {
  union { float f; uint32_t u; } x = {f};
  return x.u;
}
static uint64_t bits_d(double d) {
  union { double d; uint64_t u; } x = {d};
  return x.u;
}
static void check(int ok) {
  if (!ok) results[0] += 1;
}

// Keep the compiler from folding the self-checks at build time.
__attribute__((noinline)) static uint32_t opaque(uint32_t v) {
  __asm__ volatile("" : "+r"(v));
  return v;
}

static void self_checks(void) {
  check(opaque(100) / opaque(7) == 14 && opaque(100) % opaque(7) == 2);
  check((int32_t)opaque((uint32_t)-100) / (int32_t)opaque(7) == -14);
  check((int32_t)opaque((uint32_t)-100) % (int32_t)opaque(7) == -2);
  uint64_t big = ((uint64_t)opaque(0x12345678) << 32) | opaque(0x9ABCDEF0);
  check(big / opaque(1000000007u) == 1311768458u && big % opaque(1000000007u) == 281411114u);
  check((float)opaque(3) * 0.5f == 1.5f);
  check((double)opaque(1) / 3.0 * 3.0 == 1.0);
  check((int32_t)(-(double)opaque(7) / 2.0) == -3);
  check((float)(double)opaque(16777217) == 16777216.0f);
}

void reset(void) {
  for (uint32_t* p = __bss_start; p < __bss_end; ++p) *p = 0;
  state = 0x2545F491u;
  self_checks();
  for (int i = 0; i < 300; ++i) {
    uint32_t a = next(), b = next() | 1u;
    if (i & 1) b >>= (i % 29);
    if (b == 0) b = 3;
    fold(1, a / b);
    fold(2, a % b);
    int32_t sa = (int32_t)a, sb = (int32_t)(b | ((i & 2) ? 0x80000000u : 0));
    fold(3, (uint32_t)(sa / sb));
    fold(4, (uint32_t)(sa % sb));

    uint64_t la = ((uint64_t)next() << 32) | next();
    uint64_t lb = ((uint64_t)(next() >> (i % 32)) << (i % 17)) | 1u;
    uint64_t q = la / lb, r = la % lb;
    fold(5, (uint32_t)q);
    fold(5, (uint32_t)(q >> 32));
    fold(6, (uint32_t)r);
    int64_t sla = (int64_t)la, slb = (int64_t)(lb | ((i & 4) ? 0x8000000000000000ull : 0));
    fold(7, (uint32_t)(sla / slb));
    fold(7, (uint32_t)((uint64_t)(sla % slb) >> 16));

    float fa = (float)(int32_t)a / 65536.0f, fb = (float)b / 1024.0f + 0.25f;
    fold(8, bits_f(fa + fb));
    fold(9, bits_f(fa * fb));
    fold(10, bits_f(fa / fb));
    fold(11, bits_f(fa - fb));
    fold(12, (fa < fb) | ((fa == fb) << 1) | ((fa >= -fb) << 2));
    fold(13, (uint32_t)(int32_t)fa);
    fold(13, (uint32_t)fb);

    double da = (double)la / 4294967296.0, db = (double)(int32_t)b * 1e-3 - 0.5;
    uint64_t bits = bits_d(da * db + da / (db == 0.0 ? 1.0 : db));
    fold(14, (uint32_t)bits);
    fold(14, (uint32_t)(bits >> 32));
    fold(15, (da < db) | ((da > db) << 1) | ((da == da) << 2));
    fold(16, (uint32_t)(int64_t)(da * 1000.0));
    fold(17, bits_f((float)da));
    fold(18, (uint32_t)(bits_d((double)fa) >> 20));
    fold(19, (uint32_t)(uint64_t)(da * 16.0));
  }
  done();
}
