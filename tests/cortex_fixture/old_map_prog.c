// Reset pushes before anything else, as every C function's prologue does: with the
// stack above the RAM, that first push is where the image dies.
extern void* __stack_top[];
void reset(void);

__attribute__((section(".vectors"), used)) static void* const vectors[2] = {__stack_top, (void*)reset};

__attribute__((naked)) void reset(void) {
  __asm__ volatile(
      "push {r4, lr}\n"
      "b .\n");
}
