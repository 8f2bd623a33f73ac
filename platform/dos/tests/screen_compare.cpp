// Compares the text screen a DOS run left, as PROBE.COM wrote it to COM1,
// with the final screen of the simulated PC's machine report, cell by cell,
// characters and attributes, and the cursor.
//
//   screen_compare COM1.TXT REPORT.JSON [TEXT]
//
// TEXT, when named, receives the DOS screen as plain lines (trailing blanks
// and blank bottom lines trimmed).  Exit status 0 when the screens are the
// same, 1 when they differ, 2 when an input cannot be read.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

// Both readers reject input that is not exactly this size, so the comparison and printing loops
// index rows and cells without bounds checks.
constexpr int ROWS = 25;
constexpr int COLUMNS = 80;

// The two vectors run in parallel: chars[r][c] and attrs[r][c] describe one cell, with r and c
// counted from 0, unlike the cursor. The readers append rows, so each needs an empty Screen, and
// one that fails may leave it partly filled.
struct Screen {
  std::vector<std::string> chars;  // ROWS rows of COLUMNS bytes
  std::vector<std::string> attrs;
  int column = 0, row = 0;  // cursor, from 1
};

int hex_digit(char c)
{
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Decodes two digits to a byte, high digit first: "4107" gives 0x41, 0x07. An odd length or a
// non-hex character returns false, possibly with some bytes already decoded; an empty string
// succeeds with no bytes.
bool hex_bytes(const std::string &hex, std::string &bytes)
{
  bytes.clear();
  if (hex.size() % 2) return false;
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = hex_digit(hex[i]), lo = hex_digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes += char(hi * 16 + lo);
  }
  return true;
}

// The last screen PROBE S wrote: a "cursor CC RR" line and 25 "row" lines.
bool read_probe(const std::string &path, Screen &s, std::string &why)
{
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    why = "cannot read " + path;
    return false;
  }
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    lines.push_back(line);
  }
  // Searching from the end picks the newest screen when the capture holds several. The index stops
  // one past the cursor line, so lines[at] is the first row and 0 means no cursor line was found.
  // If that last screen is cut short, the read fails instead of falling back to an earlier one.
  size_t at = lines.size();
  while (at > 0 && lines[at - 1].rfind("cursor ", 0) != 0) --at;
  if (at == 0 || lines.size() - at < ROWS) {
    why = path + " holds no whole screen";
    return false;
  }
  // The probe's cursor is hexadecimal and counted from 0: "cursor 4F 18" becomes column 80, row
  // 25.
  int column = 0, row = 0;
  if (std::sscanf(lines[at - 1].c_str(), "cursor %x %x", &column, &row) != 2) {
    why = path + ": bad cursor line";
    return false;
  }
  s.column = column + 1;
  s.row = row + 1;
  for (int r = 0; r < ROWS; ++r) {
    const std::string &l = lines[at + r];
    std::string cells;
    // A row is 320 hex digits, which decode to 160 bytes: a character and its attribute in turn
    // for each cell.
    if (l.rfind("row ", 0) != 0 || !hex_bytes(l.substr(4), cells) || cells.size() != 2 * COLUMNS) {
      why = path + ": bad screen row " + std::to_string(r + 1);
      return false;
    }
    std::string ch, at_;
    for (int c = 0; c < COLUMNS; ++c) {
      ch += cells[2 * c];
      at_ += cells[2 * c + 1];
    }
    s.chars.push_back(ch);
    s.attrs.push_back(at_);
  }
  return true;
}

// Here characters and attributes come apart: the text has one byte per cell, the attributes two
// hex digits per cell. Parse errors, missing keys, wrong types and the size checks all throw, so a
// single handler turns them into the reason for failure. The cursor is taken unchanged, as it
// already counts from 1.
bool read_report(const std::string &path, Screen &s, std::string &why)
{
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    why = "cannot read " + path;
    return false;
  }
  try {
    nlohmann::json report = nlohmann::json::parse(in);
    const nlohmann::json &screen = report.at("screen");
    const nlohmann::json &rows = screen.at("rows");
    if (rows.size() != ROWS) throw std::runtime_error("not 25 rows");
    for (const nlohmann::json &r : rows) {
      std::string text = r.at("text").get<std::string>(), attrs;
      if (text.size() != COLUMNS || !hex_bytes(r.at("attributes").get<std::string>(), attrs) || attrs.size() != COLUMNS)
        throw std::runtime_error("a row is not 80 cells");
      s.chars.push_back(text);
      s.attrs.push_back(attrs);
    }
    s.column = screen.at("cursor").at(0).get<int>();
    s.row = screen.at("cursor").at(1).get<int>();
  } catch (const std::exception &e) {
    why = path + ": no screen in the report (" + e.what() + ")";
    return false;
  }
  return true;
}

std::string printable(char c)
{
  // Where char is signed, bytes from 0x80 up would be negative and print with extra leading F
  // digits.
  unsigned char u = (unsigned char)c;
  if (u >= 0x20 && u < 0x7F) return std::string("'") + c + "'";
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", u);
  return buf;
}

// The screen as text, with each row's attributes beside it where any cell
// is not 07.
void show(const char *title, const Screen &s)
{
  std::printf("%s (cursor at column %d, row %d):\n", title, s.column, s.row);
  for (int r = 0; r < ROWS; ++r) {
    std::string text;
    for (char c : s.chars[r]) text += ((unsigned char)c >= 0x20 && (unsigned char)c < 0x7F) ? c : '.';
    // On a blank row the search returns npos, and adding 1 wraps to 0, so the whole row is erased.
    text.erase(text.find_last_not_of(' ') + 1);
    std::printf("  %2d |%s\n", r + 1, text.c_str());
    if (s.attrs[r] != std::string(COLUMNS, '\x07')) {
      std::string a;
      for (char c : s.attrs[r]) {
        char buf[4];
        std::snprintf(buf, sizeof buf, "%02X", (unsigned char)c);
        a += buf;
      }
      std::printf("     attributes %s\n", a.c_str());
    }
  }
}

}  // namespace

int main(int argc, char **argv)
{
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: screen_compare COM1.TXT REPORT.JSON [TEXT]\n");
    return 2;
  }
  Screen dos, sim;
  std::string why;
  if (!read_probe(argv[1], dos, why) || !read_report(argv[2], sim, why)) {
    std::fprintf(stderr, "screen_compare: %s\n", why.c_str());
    return 2;
  }
  if (argc == 4) {
    // Written before the comparison, so the text exists even when the screens differ. Characters
    // go out as raw bytes, not dotted as in show.
    std::ofstream text(argv[3], std::ios::binary);
    std::vector<std::string> lines;
    for (const std::string &row : dos.chars) lines.push_back(row.substr(0, row.find_last_not_of(' ') + 1));
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    for (const std::string &l : lines) text << l << '\n';
  }

  int differences = 0;
  for (int r = 0; r < ROWS; ++r) {
    for (int c = 0; c < COLUMNS; ++c) {
      if (dos.chars[r][c] == sim.chars[r][c] && dos.attrs[r][c] == sim.attrs[r][c]) continue;
      // Counting goes on past the 20 cells printed, so the total below is complete.
      if (++differences <= 20)
        std::printf("row %d column %d: DOS %s attribute %02X, simulated PC %s attribute %02X\n", r + 1, c + 1,
                    printable(dos.chars[r][c]).c_str(), (unsigned char)dos.attrs[r][c],
                    printable(sim.chars[r][c]).c_str(), (unsigned char)sim.attrs[r][c]);
    }
  }
  if (differences > 20) std::printf("... %d cells differ in all\n", differences);
  bool cursor_same = dos.column == sim.column && dos.row == sim.row;
  if (!cursor_same)
    std::printf("cursor: DOS at column %d row %d, simulated PC at column %d row %d\n", dos.column, dos.row, sim.column,
                sim.row);
  if (differences == 0 && cursor_same) return 0;
  show("DOS screen", dos);
  show("simulated PC screen", sim);
  return 1;
}
