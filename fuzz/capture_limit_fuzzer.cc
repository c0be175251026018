// append_captured takes what a child writes, chunk by chunk as the pipes deliver it; both run
// layers rely on it to hold a captured stream to its limit. The input gives a small limit,
// then chunk lengths and bytes.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "check.h"
#include "platform/process.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::size_t limit = input.ConsumeIntegralInRange<std::size_t>(0, 4096);
  std::string stream;
  std::string written;  // everything the child wrote, kept or not
  bool refused = false;
  while (input.remaining_bytes() > 0) {
    const std::string chunk =
        input.ConsumeBytesAsString(input.ConsumeIntegralInRange<std::size_t>(0, 1024));
    const std::size_t before = stream.size();
    const bool kept = velmora::append_captured(stream, chunk, limit);
    written += chunk;
    // A chunk is kept whole exactly when the stream stays within the limit, else nothing of
    // it is; the run ends at the first refusal, so nothing after it is looked at.
    FUZZ_CHECK(kept == (before + chunk.size() <= limit));
    FUZZ_CHECK(stream.size() == (kept ? before + chunk.size() : before));
    FUZZ_CHECK(stream.size() <= limit);
    FUZZ_CHECK(written.starts_with(stream));
    if (!kept) {
      refused = true;
      break;
    }
  }
  FUZZ_CHECK(refused == (written.size() > limit));
  if (!refused) FUZZ_CHECK(stream == written);
  return 0;
}
