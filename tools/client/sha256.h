// SHA-256 (FIPS 180-4), for the change journal's chain of records.
#ifndef KORVANE_TOOLS_CLIENT_SHA256_H
#define KORVANE_TOOLS_CLIENT_SHA256_H

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvane::tool {

class Sha256 {
 public:
  Sha256();
  void Update(std::string_view bytes);
  // The digest; the object is then spent.
  std::array<uint8_t, 32> Finish();

 private:
  void Block(const uint8_t* block);

  std::array<uint32_t, 8> m_state;
  std::array<uint8_t, 64> m_buffer{};
  size_t m_buffered = 0;
  uint64_t m_length = 0;  // bytes hashed
};

// The digest of `bytes` as 64 lower-case hexadecimal digits.
std::string Sha256Hex(std::string_view bytes);

}  // namespace korvane::tool

#endif  // KORVANE_TOOLS_CLIENT_SHA256_H
