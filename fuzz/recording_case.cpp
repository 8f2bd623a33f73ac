// The reader of recordings on any bytes: a file is either refused with a
// message or read whole, and what it holds can be counted out, described,
// decoded at the ATA level and written in the text form, which reads back
// the same.
#include <string>

#include "fuzz/cases.h"
#include "platform/record/ata.h"
#include "platform/record/reader.h"

namespace fuzzcase {

namespace {

// Events counted out at most: a REPEAT may stand for billions, which the
// reader must accept but a fuzz input need not walk through.
constexpr uint64_t WALK = 200000;

}  // namespace

const char *recording_case(const uint8_t *data, size_t size)
{
  const std::string bytes(reinterpret_cast<const char *>(data), size);
  rec::Recording r;
  std::string error;
  if (!rec::parse(bytes, r, error)) return error.empty() ? "a refused recording without a message" : nullptr;
  if (!error.empty()) return "a recording read with a message";
  if (r.version != rec::VERSION) return "a recording of another version read";

  uint64_t walked = 0;
  rec::Cursor c(r);
  rec::Decoder decoder;
  while (walked < WALK) {
    const rec::Event *e = c.next();
    if (e == nullptr) break;
    ++walked;
    if (c.number() != walked) return "the cursor's numbers skip";
    if (rec::describe(*e).empty()) return "an event without a description";
    decoder.feed(*e, c.number(), c.time_us());
  }
  if (walked < WALK && walked != r.expanded) return "the cursor gives another number of events than the reader counted";
  if (r.expanded <= WALK) rec::decode(r);

  if (bytes.compare(0, sizeof rec::MAGIC, reinterpret_cast<const char *>(rec::MAGIC), sizeof rec::MAGIC) != 0)
    return nullptr;  // a text form already
  rec::Recording again;
  if (!rec::parse(rec::text_form(bytes), again, error)) return "the text form of a good recording does not read back";
  if (again.events.size() != r.events.size() || again.expanded != r.expanded || again.build != r.build)
    return "the text form reads back as another recording";
  return nullptr;
}

}  // namespace fuzzcase
