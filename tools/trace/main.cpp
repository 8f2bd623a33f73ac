// cdrwtrace: reads a recording of the program's conversation with the
// machine (platform/record/README.md) the way a protocol analyser on the IDE
// channels would show it.
//
//   cdrwtrace show FILE [--raw]       one line per event
//   cdrwtrace timeline FILE -o SVG    a picture of the run
//   cdrwtrace diff A B                the first difference at the command level
//
// Exit status: 0 done (diff: the recordings agree), 1 diff: they differ,
// 2 a bad file or command line.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/record/ata.h"
#include "platform/record/reader.h"
#include "tools/fwpack/payload.h"

namespace {

const char USAGE[] =
    "usage: cdrwtrace show FILE [--raw]\n"
    "       cdrwtrace timeline FILE -o OUT.svg\n"
    "       cdrwtrace diff A B\n";

// Hands back 2, so a caller can write return usage(...) and end with the bad command line status.
// The text goes to stderr and leaves standard output empty.
int usage(const char *problem)
{
  std::fprintf(stderr, "cdrwtrace: %s\n%s", problem, USAGE);
  return 2;
}

// Reports a failure itself, so a caller that gets false only has to return 2. The contents of r
// are for use after true alone.
bool load(const std::string &path, rec::Recording &r)
{
  std::string error;
  if (rec::load(path, r, error)) return true;
  std::fprintf(stderr, "cdrwtrace: %s: %s\n", path.c_str(), error.c_str());
  return false;
}

// Microseconds as seconds with all six decimals kept: 1234567 gives "1.234567".
std::string seconds(uint64_t us)
{
  char b[32];
  std::snprintf(b, sizeof b, "%.6f", double(us) / 1e6);
  return b;
}

void header(const rec::Recording &r, const std::string &path)
{
  std::printf("%s: recorded on %s by %s\n", path.c_str(), r.platform.c_str(), r.build.c_str());
  std::string line;
  for (const std::string &a : r.args) line += (line.empty() ? "" : " ") + a;
  std::printf("command line: %s\n", line.c_str());
  // The string built for the dropped part is a temporary. It lives until the end of this whole
  // statement, so its c_str() is still valid while printf runs.
  std::printf("%llu events%s\n", (unsigned long long)r.expanded,
              r.dropped ? (", then " + std::to_string(r.dropped) + " dropped: the recording was full").c_str() : "");
}

// ---- show ---------------------------------------------------------------------

int show(const std::string &path, bool raw)
{
  rec::Recording r;
  if (!load(path, r)) return 2;
  header(r, path);
  const bool fine = rec::has_fine_time(r);
  std::printf("time from %s\n\n", fine ? "the platform's fine clock" : "the BIOS tick clock");
  rec::Decoder decoder;
  // number counts events with the repeats expanded, so it runs ahead of the index i after a
  // REPEAT. time_us is a running sum of TIME values, while ticks holds just the latest CLOCK
  // value.
  uint64_t number = 0, time_us = 0;
  uint32_t ticks = 0;
  // Literal events; a repeat is one line that counts what it stands for.
  for (size_t i = 0; i < r.events.size(); ++i) {
    const rec::Event &e = r.events[i];
    if (e.type == rec::REPEAT) {
      // With value 3, count 5 and 10 events already numbered, n is 15. The line is labelled 11-25,
      // reads "the 3 lines above, 5 times more", and the next event is number 26.
      const uint64_t n = uint64_t(e.value) * e.count;
      // Time spent in the repeats: the TIME events of the pattern, again.
      for (size_t k = i - e.value; k < i; ++k)
        if (r.events[k].type == rec::TIME) time_us += uint64_t(r.events[k].value) * e.count;
      const std::string numbers =
          n == 1 ? std::to_string(number + 1) : std::to_string(number + 1) + "-" + std::to_string(number + n);
      std::printf("%8s %12s  %-18s the %u line%s above, %u time%s more\n", numbers.c_str(), "", "", unsigned(e.value),
                  e.value == 1 ? "" : "s", unsigned(e.count), e.count == 1 ? "" : "s");
      number += n;
      continue;
    }
    ++number;
    if (e.type == rec::TIME) time_us += e.value;
    if (e.type == rec::CLOCK) ticks = e.value;
    // A BIOS tick lasts about 54925 microseconds, so 2 ticks show as 0.109850. Events between two
    // ticks share one time on this clock.
    const uint64_t t = fine ? time_us : uint64_t(ticks) * 54925;
    // The decoder gets the literal events in order, in raw mode and for TIME events too, though
    // its line is then not printed. A REPEAT is not fed to it.
    const rec::Decoder::Line line = decoder.feed(e, number, t);
    if (raw) {
      std::printf("%8llu %12s  %s\n", (unsigned long long)number, seconds(t).c_str(), rec::describe(e).c_str());
    } else {
      // Skipped only after it was numbered, so the numbers have gaps here but name the same events
      // with and without --raw.
      if (e.type == rec::TIME) continue;
      std::printf("%8llu %12s  %-18s %s\n", (unsigned long long)number, seconds(t).c_str(), line.where.c_str(),
                  line.text.c_str());
    }
  }
  if (r.dropped) std::printf("(the recording was full here: %u events dropped)\n", unsigned(r.dropped));
  return 0;
}

// ---- timeline -------------------------------------------------------------------

std::string escape(const std::string &s)
{
  std::string out;
  for (char c : s) {
    if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else if (c == '&')
      out += "&amp;";
    else if (c == '"')
      out += "&quot;";
    else if (uint8_t(c) < 0x20 || uint8_t(c) >= 0x7F)
      out += ' ';
    else
      out += c;
  }
  return out;
}

// Times as x positions: every stretch between two moments of interest gets a
// width that grows with the logarithm of its length, so that a command of
// microseconds and the flash programming of seconds both show.
class Axis {
 public:
  // Moments go in before build() runs; one added later gets no position of its own. The set sorts
  // them and merges equal times.
  void add(uint64_t t) { moments_.insert(t); }
  // Walks the moments in time order and sums the widths. The first one has a stretch of zero
  // before it, so it lands exactly on left.
  void build(double left)
  {
    double x = left;
    uint64_t last = moments_.empty() ? 0 : *moments_.begin();
    for (uint64_t t : moments_) {
      x += width(t - last);
      x_[t] = x;
      last = t;
    }
    right_ = x;
  }
  // A time between two moments is placed in proportion on the straight line between them: 150
  // between moments 100 and 200 falls halfway. A time before the first moment gets the first
  // position, one past the last gets right_.
  double x(uint64_t t) const
  {
    auto it = x_.lower_bound(t);
    if (it == x_.end()) return right_;
    if (it->first == t || it == x_.begin()) return it->second;
    auto before = std::prev(it);
    const double f = double(t - before->first) / double(it->first - before->first);
    return before->second + f * (it->second - before->second);
  }
  double right() const { return right_; }
  const std::set<uint64_t> &moments() const { return moments_; }

 private:
  // The constant 4 keeps neighbouring moments apart however close they are. 20 us gives 4 + 14 *
  // log2(2) = 18, 60 us gives 32, and a whole second only about 222.
  static double width(uint64_t us) { return us == 0 ? 0 : 4 + 14 * std::log2(1 + double(us) / 20.0); }
  std::set<uint64_t> moments_;
  std::map<uint64_t, double> x_;
  double right_ = 0;
};

int timeline(const std::string &path, const std::string &out_path)
{
  rec::Recording r;
  if (!load(path, r)) return 2;
  const rec::Decoded d = rec::decode(r);

  // One lane per device that got a command, in IDE position order.
  std::vector<int> lanes;
  for (const rec::Command &c : d.commands) {
    // Channel 1, device 0 gives 2, the secondary master. The same formula finds the lane again
    // when the commands are drawn, and the value indexes names.
    const int position = 2 * c.channel + c.device;
    if (std::find(lanes.begin(), lanes.end(), position) == lanes.end()) lanes.push_back(position);
  }
  std::sort(lanes.begin(), lanes.end());

  Axis axis;
  // Zero and the end of the run are moments as well, so idle time before the first command and
  // after the last one is drawn, and the axis is not empty for a recording without commands.
  axis.add(0);
  axis.add(d.end_us);
  for (const rec::Command &c : d.commands) {
    axis.add(c.start_us);
    axis.add(c.end_us);
    for (const rec::Phase &p : c.phases) {
      axis.add(p.start_us);
      axis.add(p.end_us);
    }
  }
  // The axis starts at 150 to leave room for the lane names on the left.
  constexpr double LEFT = 150, LANE_HEIGHT = 44, TOP = 50;
  axis.build(LEFT);
  const double width = axis.right() + 40;
  const double height = TOP + LANE_HEIGHT * double(lanes.size()) + 60;

  std::string svg;
  auto add = [&svg](const std::string &s) { svg += s + "\n"; };
  char b[512];
  std::snprintf(b, sizeof b,
                "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\" "
                "font-family=\"sans-serif\" font-size=\"12\">",
                width, height, width, height);
  add(b);
  add("<style>.command{fill:#9ecae1;stroke:#3182bd}.failed{fill:#fc9272;stroke:#de2d26}"
      ".data{fill:#3182bd}.interrupt{stroke:#e6550d;stroke-width:2}.lane{fill:#f7f7f7}</style>");
  std::snprintf(b, sizeof b, "<text x=\"10\" y=\"20\" font-size=\"14\">%s: %s, %s</text>", escape(path).c_str(),
                escape(r.platform).c_str(), escape(r.build).c_str());
  add(b);
  std::snprintf(
      b, sizeof b,
      "<text x=\"10\" y=\"38\">%zu commands; time %s (stretches drawn by the logarithm of their length)</text>",
      d.commands.size(), d.has_time ? "from the platform's fine clock" : "from the BIOS tick clock");
  add(b);
  static const char *const names[4] = {"primary master", "primary slave", "secondary master", "secondary slave"};
  for (size_t i = 0; i < lanes.size(); ++i) {
    const double y = TOP + LANE_HEIGHT * double(i);
    std::snprintf(b, sizeof b, "<rect class=\"lane\" x=\"0\" y=\"%.1f\" width=\"%.0f\" height=\"%.0f\"/>", y, width,
                  LANE_HEIGHT - 4);
    add(b);
    std::snprintf(b, sizeof b, "<text x=\"10\" y=\"%.1f\">%s</text>", y + LANE_HEIGHT / 2, names[lanes[i]]);
    add(b);
  }
  for (const rec::Command &c : d.commands) {
    // The search succeeds for every command, since the lanes were collected from this same list.
    const size_t lane = size_t(std::find(lanes.begin(), lanes.end(), 2 * c.channel + c.device) - lanes.begin());
    const double y = TOP + LANE_HEIGHT * double(lane) + 6;
    // At least 2 units wide, so a command that starts and ends at the same recorded time can still
    // be seen.
    const double x0 = axis.x(c.start_us), x1 = std::max(axis.x(c.end_us), x0 + 2);
    // Bit 0 of the ATA status register is the error bit. It counts only if the recording holds a
    // status for this command.
    const bool failed = c.have_status && (c.status & 0x01);
    std::snprintf(b, sizeof b, "<rect class=\"command%s\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"28\">",
                  failed ? " failed" : "", x0, y, x1 - x0);
    add(b);
    add("<title>" + escape(c.summary()) + " (" + seconds(c.start_us) + " s to " + seconds(c.end_us) +
        " s)</title></rect>");
    // The page writes carry their bank: each labelled, the seven in a row.
    if (c.code == 0xA0 && c.packet.size() == 12 && c.packet[0] == 0x55) {
      const std::string label = c.packet[6] == 0xFF ? "last bank" : "bank " + std::to_string(c.packet[6]);
      std::snprintf(b, sizeof b, "<text x=\"%.1f\" y=\"%.1f\" font-size=\"9\">%s</text>", x0, y - 1, label.c_str());
      add(b);
    }
    for (const rec::Phase &p : c.phases) {
      // The data bar fills the bottom 10 units of the 28-unit command box, with the same minimum
      // width of 2.
      const double p0 = axis.x(p.start_us), p1 = std::max(axis.x(p.end_us), p0 + 2);
      std::snprintf(b, sizeof b, "<rect class=\"data\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"10\">", p0, y + 18,
                    p1 - p0);
      add(b);
      add(std::string("<title>data ") + (p.in ? "in " : "out ") + std::to_string(p.bytes) + " bytes</title></rect>");
    }
    for (uint64_t t : c.interrupts) {
      // Interrupt times were not added as moments, so they are usually interpolated. The mark
      // reaches 4 units beyond the box at both ends and still stays inside the lane's background.
      const double x = axis.x(t);
      std::snprintf(b, sizeof b, "<line class=\"interrupt\" x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\"/>", x,
                    y - 4, x, y + 32);
      add(b);
    }
  }
  // The axis: a label where there is room.
  const double axis_y = TOP + LANE_HEIGHT * double(lanes.size()) + 14;
  std::snprintf(b, sizeof b, "<line x1=\"%.0f\" y1=\"%.1f\" x2=\"%.0f\" y2=\"%.1f\" stroke=\"black\"/>", LEFT, axis_y,
                axis.right(), axis_y);
  add(b);
  // Far enough left that the first moment is always labelled. After that a moment less than 70
  // units from the last label gets neither tick nor text, which keeps the labels from overlapping.
  double last_label = -1e9;
  for (uint64_t t : axis.moments()) {
    const double x = axis.x(t);
    if (x - last_label < 70) continue;
    last_label = x;
    std::snprintf(b, sizeof b,
                  "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"black\"/>"
                  "<text x=\"%.1f\" y=\"%.1f\" font-size=\"10\">%s s</text>",
                  x, axis_y, x, axis_y + 5, x + 2, axis_y + 18, seconds(t).c_str());
    add(b);
  }
  add("</svg>");

  // Written as fwpack writes its outputs: through a temporary file renamed
  // into place, a link followed, a device or a folder refused.
  std::error_code same_error;
  // Compares the files themselves, so another spelling of the path or a link to the recording is
  // caught too. The error code form does not throw: an output that does not exist yet gives false
  // and is written.
  if (std::filesystem::equivalent(path, out_path, same_error)) {
    std::fprintf(stderr, "cdrwtrace: will not write %s over the recording it shows\n", out_path.c_str());
    return 2;
  }
  try {
    fwpack::write_file(out_path, fwpack::Bytes(svg.begin(), svg.end()));
  } catch (const fwpack::Error &e) {
    std::fprintf(stderr, "cdrwtrace: %s\n", e.what());
    return 2;
  }
  return 0;
}

// ---- diff -------------------------------------------------------------------------

std::vector<std::string> command_lines(const rec::Decoded &d)
{
  std::vector<std::string> lines;
  for (const rec::Command &c : d.commands) lines.push_back(c.summary());
  // The way the program ended is compared like one more command, so runs with equal commands but
  // different exit statuses differ. It also means a list is never empty.
  lines.push_back(d.exited ? "the program exits with status " + std::to_string(d.exit_status)
                           : "the program does not exit");
  return lines;
}

int diff(const std::string &a_path, const std::string &b_path)
{
  rec::Recording a, b;
  if (!load(a_path, a) || !load(b_path, b)) return 2;
  // Only the summary texts are compared; whatever summary() leaves out cannot make two recordings
  // differ.
  const std::vector<std::string> la = command_lines(rec::decode(a)), lb = command_lines(rec::decode(b));
  size_t i = 0;
  while (i < la.size() && i < lb.size() && la[i] == lb[i]) ++i;
  if (i == la.size() && i == lb.size()) {
    // The minus one takes off the exit line, which is not a command.
    std::printf("the recordings agree: %zu commands\n", la.size() - 1);
    return 0;
  }
  std::printf("the recordings differ at command %zu:\n", i + 1);
  auto context = [i](const std::string &path, const std::vector<std::string> &lines) {
    std::printf("%s:\n", path.c_str());
    // Two lines either side of the difference: with i = 5 the lines numbered 4 to 8 are shown and
    // 6 is marked. The test avoids going below zero, since size_t would wrap round.
    const size_t from = i >= 2 ? i - 2 : 0;
    for (size_t k = from; k < lines.size() && k <= i + 2; ++k)
      std::printf("%s %4zu  %s\n", k == i ? ">" : " ", k + 1, lines[k].c_str());
    // Reached when this list ended before the other.
    if (i >= lines.size()) std::printf("> %4zu  (no more commands)\n", i + 1);
  };
  context(a_path, la);
  context(b_path, lb);
  return 1;
}

}  // namespace

int main(int argc, char **argv)
{
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return usage("a command is missing");
  const std::string command = args[0];
  if (command == "--help" || command == "-h") {
    std::printf("%s", USAGE);
    return 0;
  }
  if (command == "show") {
    bool raw = false;
    std::vector<std::string> files;
    for (size_t i = 1; i < args.size(); ++i) {
      // Options may stand before or after the file name. A lone "-" is taken as a file name here,
      // unlike in timeline.
      if (args[i] == "--raw")
        raw = true;
      else if (args[i].rfind("-", 0) == 0 && args[i] != "-")
        return usage(("show: unknown option " + args[i]).c_str());
      else
        files.push_back(args[i]);
    }
    if (files.size() != 1) return usage("show takes one recording");
    return show(files[0], raw);
  }
  if (command == "timeline") {
    std::string out;
    std::vector<std::string> files;
    for (size_t i = 1; i < args.size(); ++i) {
      // The word after -o is taken as the output whatever it looks like, and a later -o replaces
      // an earlier one. A -o at the very end has no word to take and is refused below as an
      // unknown option.
      if (args[i] == "-o" && i + 1 < args.size())
        out = args[++i];
      else if (args[i].rfind("-", 0) == 0)
        return usage(("timeline: unknown option " + args[i]).c_str());
      else
        files.push_back(args[i]);
    }
    if (files.size() != 1) return usage("timeline takes one recording");
    if (out.empty()) return usage("timeline needs -o OUT.svg");
    return timeline(files[0], out);
  }
  if (command == "diff") {
    if (args.size() != 3) return usage("diff takes two recordings");
    return diff(args[1], args[2]);
  }
  return usage(("unknown command " + command).c_str());
}
