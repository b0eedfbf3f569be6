// Benchmark kernels for the core, called one at a time by the benchmark with
// lr = done: a loop of loads and stores, a fixed-point 3D rotation of 50 points
// with 16.16 sine and cosine tables, and soft-float conversions and a double
// multiply through the run-time library.
#include <stdint.h>

extern uint32_t __stack_top[];
void reset(void);

__attribute__((section(".vectors"), used)) static void* const vectors[2] = {__stack_top, (void*)reset};

__attribute__((noinline)) void done(void) {
  for (;;) {
  }
}

void reset(void) { done(); }

// ---- loads and stores --------------------------------------------------------------------
uint32_t buffer[256];
uint8_t bytes[256];

// Mixes word and byte loads and stores over two RAM arrays; returns a checksum.
uint32_t loadstore(uint32_t rounds) {
  uint32_t sum = 0;
  for (uint32_t i = 0; i < rounds; ++i) {
    const uint32_t a = i & 255, b = (i * 7) & 255;
    const uint32_t v = buffer[b] + i;
    buffer[a] = v;
    bytes[a] = (uint8_t)(bytes[b] ^ v);
    sum += v;
  }
  return sum;
}

// ---- fixed-point rotation ------------------------------------------------------------------
static const int32_t sin_table[256] = {
    0, 1608, 3216, 4821, 6424, 8022, 9616, 11204,
    12785, 14359, 15924, 17479, 19024, 20557, 22078, 23586,
    25080, 26558, 28020, 29466, 30893, 32303, 33692, 35062,
    36410, 37736, 39040, 40320, 41576, 42806, 44011, 45190,
    46341, 47464, 48559, 49624, 50660, 51665, 52639, 53581,
    54491, 55368, 56212, 57022, 57798, 58538, 59244, 59914,
    60547, 61145, 61705, 62228, 62714, 63162, 63572, 63944,
    64277, 64571, 64827, 65043, 65220, 65358, 65457, 65516,
    65536, 65516, 65457, 65358, 65220, 65043, 64827, 64571,
    64277, 63944, 63572, 63162, 62714, 62228, 61705, 61145,
    60547, 59914, 59244, 58538, 57798, 57022, 56212, 55368,
    54491, 53581, 52639, 51665, 50660, 49624, 48559, 47464,
    46341, 45190, 44011, 42806, 41576, 40320, 39040, 37736,
    36410, 35062, 33692, 32303, 30893, 29466, 28020, 26558,
    25080, 23586, 22078, 20557, 19024, 17479, 15924, 14359,
    12785, 11204, 9616, 8022, 6424, 4821, 3216, 1608,
    0, -1608, -3216, -4821, -6424, -8022, -9616, -11204,
    -12785, -14359, -15924, -17479, -19024, -20557, -22078, -23586,
    -25080, -26558, -28020, -29466, -30893, -32303, -33692, -35062,
    -36410, -37736, -39040, -40320, -41576, -42806, -44011, -45190,
    -46341, -47464, -48559, -49624, -50660, -51665, -52639, -53581,
    -54491, -55368, -56212, -57022, -57798, -58538, -59244, -59914,
    -60547, -61145, -61705, -62228, -62714, -63162, -63572, -63944,
    -64277, -64571, -64827, -65043, -65220, -65358, -65457, -65516,
    -65536, -65516, -65457, -65358, -65220, -65043, -64827, -64571,
    -64277, -63944, -63572, -63162, -62714, -62228, -61705, -61145,
    -60547, -59914, -59244, -58538, -57798, -57022, -56212, -55368,
    -54491, -53581, -52639, -51665, -50660, -49624, -48559, -47464,
    -46341, -45190, -44011, -42806, -41576, -40320, -39040, -37736,
    -36410, -35062, -33692, -32303, -30893, -29466, -28020, -26558,
    -25080, -23586, -22078, -20557, -19024, -17479, -15924, -14359,
    -12785, -11204, -9616, -8022, -6424, -4821, -3216, -1608,
};

typedef struct {
  int32_t x, y, z;  // 16.16, |v| < 0.5
} tVertex;

tVertex points[50];
uint8_t screen[50][2];

static int32_t isin(uint32_t a) { return sin_table[a & 255]; }
static int32_t icos(uint32_t a) { return sin_table[(a + 64) & 255]; }

// Rotates the 50 points about X and Y by growing angles, `frames` times, and
// projects them to a 96x96 screen. Returns a checksum of the last frame.
uint32_t rotate(uint32_t frames) {
  for (int i = 0; i < 50; ++i) {
    points[i].x = (int32_t)((i * 1297) % 60000) - 30000;
    points[i].y = (int32_t)((i * 2749) % 60000) - 30000;
    points[i].z = (int32_t)((i * 4021) % 60000) - 30000;
  }
  uint32_t sum = 0;
  for (uint32_t f = 0; f < frames; ++f) {
    const uint32_t a = f * 3, b = f * 5;
    const int32_t sa = isin(a), ca = icos(a), sb = isin(b), cb = icos(b);
    sum = 0;
    for (int i = 0; i < 50; ++i) {
      const int32_t x = points[i].x, y = points[i].y, z = points[i].z;
      const int32_t y1 = (y * ca - z * sa) >> 16;
      const int32_t z1 = (y * sa + z * ca) >> 16;
      const int32_t x2 = (x * cb + z1 * sb) >> 16;
      const int32_t z2 = (z1 * cb - x * sb) >> 16;
      const int32_t depth = 65536 * 2 + z2;
      const int32_t px = 48 + ((x2 * 80) / (depth >> 8));
      const int32_t py = 48 + ((y1 * 80) / (depth >> 8));
      screen[i][0] = (uint8_t)px;
      screen[i][1] = (uint8_t)py;
      sum = sum * 33u + (uint32_t)(px * 96 + py);
    }
  }
  return sum;
}

// ---- soft float ----------------------------------------------------------------------------
volatile float sink;

// Integer to float, float to double, a double multiply and double to float, as
// the SysTick-rate demonstration's hook does at every interrupt.
uint32_t softfloat(uint32_t rounds) {
  for (uint32_t i = 0; i < rounds; ++i) sink = (float)((double)(float)i * 3.14);
  return (uint32_t)sink;
}
