#include "core/ByteReader.h"
#include "fuzz/FuzzTarget.h"

// Drives the reader with a little program taken from the input itself: each
// byte picks an operation, the rest of the input is the data read.
VANTORO_FUZZ_TARGET(byte_reader)(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t ops = data[0] % 64 + 1;
  if (ops >= size) return 0;
  vantoro::core::ByteReader r(data + ops, size - ops);
  for (size_t i = 1; i < ops; ++i) {
    const uint8_t op = data[i];
    switch (op % 12) {
      case 0: r.u8(); break;
      case 1: r.u16be(); break;
      case 2: r.u24be(); break;
      case 3: r.u32be(); break;
      case 4: r.u64le(); break;
      case 5: r.bits(op / 12 % 65); break;
      case 6: r.skip(op / 12); break;
      case 7: r.bytes(op / 12); break;
      case 8: {
        auto s = r.sub(op / 12);
        while (!s.atEnd()) s.u8();
        break;
      }
      case 9: r.alignToByte(); break;
      case 10: r.seek(op); break;
      case 11: r.chars(op / 24); break;
    }
    if (r.position() > r.size()) __builtin_trap();
  }
  return 0;
}
