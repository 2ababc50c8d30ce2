// The statistics as a terminal table, as CSV, and as a CP437 ANSI opening bulletin.
#include <cstdio>
#include <cstring>

#include <algorithm>

#include "doorstats/doorstats.h"
#include "platform/screen.h"

static const char kMonthNames[kMonths][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
static const char kMonthLetters[] = "JFMAMJJASOND";

// The month of the window's column i (0 oldest) as a month number 0..11 and its year.
static void window_month(const DoorStats &st, int i, int *year, int *month)
{
    int m = st.end_year * kMonths + st.end_month - (kMonths - 1) + i;
    *year = m / kMonths;
    *month = m % kMonths;
}

// "Jan 2026 to Dec 2026".
static std::string window_text(const DoorStats &st)
{
    int y0, m0, y1, m1;
    window_month(st, 0, &y0, &m0);
    window_month(st, kMonths - 1, &y1, &m1);
    char buf[48];
    snprintf(buf, sizeof buf, "%s %d to %s %d", kMonthNames[m0], y0, kMonthNames[m1], y1);
    return buf;
}

static int digits(int64_t v)
{
    int n = 1;
    while (v >= 10) {
        v /= 10;
        n++;
    }
    return n;
}

// CP437 text as UTF-8 for a Linux terminal or a spreadsheet.
static std::string utf8_of(const std::string &cp437)
{
    std::string out;
    for (unsigned char c : cp437) {
        uint32_t e = cp437_utf8_line[c]; // the bytes from the low end, their count on top
        for (uint32_t k = 0; k < (e >> 24); k++)
            out += static_cast<char>(e >> (8 * k));
    }
    return out;
}

// text padded with blanks to width columns (a CP437 byte is one column), cut when longer.
static std::string pad(const std::string &text, size_t width)
{
    std::string s = text.substr(0, width);
    s.append(width - s.size(), ' ');
    return s;
}

static std::string num(int64_t v, int width)
{
    char buf[32];
    snprintf(buf, sizeof buf, "%*lld", width, (long long)v);
    return buf;
}

std::string doorstats_table(const DoorStats &st)
{
    static const char kAll[] = "All doors";
    size_t name_w = strlen(kAll);
    for (const DoorRow &r : st.rows)
        name_w = std::max(name_w, r.name.size());
    // Each column as wide as its largest figure, the sum of all doors at its foot included.
    int cw[kMonths];
    for (int i = 0; i < kMonths; i++)
        cw[i] = std::max(3, digits(st.month_sum[i]));
    int tw = std::max(5, digits(st.total_sum));

    std::string out = "Door runs by month, " + window_text(st) + ": " +
                      std::to_string(st.rows.size()) +
                      (st.rows.size() == 1 ? " door" : " doors") + ", sorted by all runs\n\n";
    std::string head = pad("Door", name_w);
    for (int i = 0; i < kMonths; i++) {
        int y, m;
        window_month(st, i, &y, &m);
        head.append(" ").append((size_t)(cw[i] - 3), ' ').append(kMonthNames[m]);
    }
    head += "  " + std::string((size_t)(tw - 5), ' ') + "Total";
    out += head + "\n";
    auto line = [&](const std::string &name, const int64_t *months, int64_t total) {
        std::string s = utf8_of(pad(name, name_w));
        for (int i = 0; i < kMonths; i++)
            s.append(" ").append(num(months[i], cw[i]));
        s += "  " + num(total, tw);
        out += s + "\n";
    };
    for (const DoorRow &r : st.rows)
        line(r.name, r.month, r.total);
    if (st.rows.empty())
        out += "(no door has been run yet)\n";
    out += std::string(head.size(), '-') + "\n";
    line(kAll, st.month_sum, st.total_sum);
    return out;
}

// A CSV field: always quoted, a quote doubled.
static std::string csv_field(const std::string &s)
{
    std::string out = "\"";
    for (char c : s) {
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + "\"";
}

std::string doorstats_csv(const DoorStats &st)
{
    std::string out = "door";
    for (int i = 0; i < kMonths; i++) {
        int y, m;
        window_month(st, i, &y, &m);
        char col[32];
        snprintf(col, sizeof col, ",%04d-%02d", y, m + 1);
        out += col;
    }
    out += ",total\n";
    for (const DoorRow &r : st.rows) {
        out += csv_field(utf8_of(r.name));
        for (int64_t v : r.month)
            out.append(",").append(std::to_string(v));
        out.append(",").append(std::to_string(r.total)).append("\n");
    }
    return out;
}

// ---- the opening bulletin -------------------------------------------------------------------

// The kit's display routine counts a line at every line feed and after every 81 bytes without
// one, escape sequences included. Every line of the bulletin is kept to kAnsiLineBytes bytes
// before its CR LF, so each counts once: a door that pages display files breaks no line.
constexpr int kKitLineCols = 81;
constexpr int kAnsiLineBytes = kKitLineCols - 1; // the CR is the 81st
constexpr int kAnsiWidth = 63;     // the columns every line of the bulletin takes
constexpr int kAnsiNameMin = 12;   // the door names' column, at least and at most
constexpr int kAnsiNameMax = 26;
constexpr int kAnsiCountW = 9;     // a door's runs, right-aligned
constexpr int kCellLevels = 4;     // shades of a month's cell: few, some, many, most

// Colours, each the shortest sequence that gives it after the row's first one (which sets
// bold or not for the whole row).
static const char kBold[] = "\x1b[1;";
static const char kPlain[] = "\x1b[0;";
static const char kFrame[] = "34m";     // blue
static const char kTitle[] = "33m";     // yellow
static const char kHead[] = "36m";      // cyan
static const char kName[] = "37m";      // white
static const char kCells[] = "36m";     // light cyan, the months
static const char kLegend[] = "37m";    // grey
static const char kReset[] = "\x1b[0m";

// CP437 glyphs.
constexpr char kDot = (char)0xFA;       // a month without runs
static const char kShade[kCellLevels] = {(char)0xB0, (char)0xB1, (char)0xB2, (char)0xDB};
constexpr char kBlock = (char)0xDB;     // a whole step of a bar
constexpr char kHalf = (char)0xDD;      // half a step, its left half
constexpr char kRule = (char)0xCD;      // the frame's double rule

int doorstats_kit_lines(const std::string &screen)
{
    int lines = 0, column = 0;
    for (char b : screen) {
        if (b == '\n' || ++column > kKitLineCols) {
            lines++;
            column = 0;
        }
    }
    return lines;
}

// A count in at most width columns: whole when it fits, else in thousands, millions or
// thousands of millions (a door at the largest count has ten digits).
static std::string short_count(int64_t v, int width)
{
    static const char kUnits[] = "kMG";
    std::string s = std::to_string(v);
    for (int u = 0; (int)s.size() > width && u < 3; u++) {
        v /= 1000;
        s = std::to_string(v) + kUnits[u];
    }
    return std::string((size_t)std::max(0, width - (int)s.size()), ' ') + s;
}

// The twelve cells of a row: a shade by how the month compares with the busiest one shown.
static std::string cells(const int64_t *months, int64_t busiest)
{
    std::string s;
    for (int i = 0; i < kMonths; i++) {
        if (months[i] <= 0 || busiest <= 0) {
            s += kDot;
            continue;
        }
        int64_t level = (months[i] * kCellLevels + busiest - 1) / busiest; // 1..4
        s += kShade[std::min<int64_t>(std::max<int64_t>(level, 1), kCellLevels) - 1];
    }
    return s;
}

// A bar of up to width columns for v against the largest, in half steps, never empty for a
// door that ran.
static std::string bar(int64_t v, int64_t largest, int width)
{
    if (v <= 0 || largest <= 0)
        return "";
    int64_t halves = (v * 2 * width + largest / 2) / largest;
    if (halves < 1)
        halves = 1;
    std::string s((size_t)(halves / 2), kBlock);
    if (halves % 2)
        s += kHalf;
    return s;
}

// The bar's colour by the door's share of the busiest: the leaders stand out.
static const char *bar_colour(int64_t v, int64_t largest)
{
    if (v * 3 >= largest * 2)
        return "33m"; // yellow
    if (v * 3 >= largest)
        return "32m"; // green
    return "36m";     // cyan
}

// One line: its text (colour sequences included) and the CR LF.
static void put_line(std::string *out, const std::string &line)
{
    *out += line;
    *out += "\r\n";
}

// A line of the frame's width in one colour, text centred.
static std::string centred(const char *weight, const char *colour, const std::string &text)
{
    std::string t = text.substr(0, kAnsiWidth);
    size_t left = (kAnsiWidth - t.size()) / 2;
    return std::string(weight) + colour + std::string(left, ' ') + t;
}

std::string doorstats_ansi(const DoorStats &st, int max_lines)
{
    // The name column takes what the longest name needs; the bar gets the rest of the width.
    size_t longest = 0;
    for (const DoorRow &r : st.rows)
        longest = std::max(longest, r.name.size());
    int name_w = (int)std::min<size_t>(std::max<size_t>(longest, kAnsiNameMin), kAnsiNameMax);
    // " name cells count bar": the three blanks between the four fields and one before.
    int bar_w = kAnsiWidth - 1 - name_w - 1 - kMonths - 1 - kAnsiCountW - 1;

    // The frame, title, header, rule, totals, legend and frame take 8 lines; the doors the rest.
    int room = std::max(max_lines, kAnsiMinLines) - 8;
    size_t shown = st.rows.size();
    int more_row = 0;
    if ((int)shown > room) {
        shown = (size_t)(room - 1);
        more_row = 1;
    }
    int64_t busiest_month = 0, largest = 0;
    for (size_t i = 0; i < shown; i++) {
        for (int64_t v : st.rows[i].month)
            busiest_month = std::max(busiest_month, v);
        largest = std::max(largest, st.rows[i].total);
    }

    std::string out;
    std::string rule = std::string(kPlain) + kFrame + std::string(kAnsiWidth, kRule);
    put_line(&out, rule);
    put_line(&out, centred(kBold, kTitle, "Door statistics, " + window_text(st)));
    put_line(&out, rule);

    std::string head = std::string(kPlain) + kHead + " " + pad("Door", (size_t)name_w) + " ";
    for (int i = 0; i < kMonths; i++) {
        int y, m;
        window_month(st, i, &y, &m);
        head += kMonthLetters[m];
    }
    head.append(" ").append(pad("     Runs", kAnsiCountW)).append(" all time");
    put_line(&out, head);

    for (size_t i = 0; i < shown; i++) {
        const DoorRow &r = st.rows[i];
        std::string row = std::string(kBold) + kName + " " + pad(r.name, (size_t)name_w) + " " +
                          "\x1b[" + kCells + cells(r.month, busiest_month) + " " + "\x1b[" +
                          bar_colour(r.total, largest) + short_count(r.total, kAnsiCountW) + " " +
                          bar(r.total, largest, bar_w);
        put_line(&out, row);
    }
    if (st.rows.empty())
        put_line(&out, std::string(kPlain) + kLegend + " No door has been run yet.");
    if (more_row) {
        int64_t runs = 0;
        for (size_t i = shown; i < st.rows.size(); i++)
            runs += st.rows[i].total;
        size_t rest = st.rows.size() - shown;
        put_line(&out, std::string(kPlain) + kLegend + " ... and " + std::to_string(rest) +
                           (rest == 1 ? " more door, " : " more doors, ") +
                           std::to_string(runs) + (runs == 1 ? " run" : " runs"));
    }

    put_line(&out, rule);
    int64_t busiest_sum = 0;
    for (int64_t v : st.month_sum)
        busiest_sum = std::max(busiest_sum, v);
    std::string all = "All " + std::to_string(st.rows.size()) +
                      (st.rows.size() == 1 ? " door" : " doors");
    put_line(&out, std::string(kBold) + kTitle + " " + pad(all, (size_t)name_w) + " " + "\x1b[" +
                       kCells + cells(st.month_sum, busiest_sum) + " " + "\x1b[" + kTitle +
                       short_count(st.total_sum, kAnsiCountW));
    std::string legend = std::string(kPlain) + kLegend + " " + kDot + " none  " + kShade[0] +
                         " few  " + kShade[1] + " some  " + kShade[2] + " many  " + kShade[3] +
                         " most runs in a month";
    put_line(&out, legend);
    put_line(&out, rule + kReset);
    return out;
}

// Every line above is built to fit; a line that did not would page the caller's screen.
static_assert(kAnsiLineBytes >= 7 + 1 + kAnsiNameMax + 1 + 5 + kMonths + 1 + 5 + kAnsiCountW + 1 +
                                    (kAnsiWidth - 1 - kAnsiNameMax - 1 - kMonths - 1 -
                                     kAnsiCountW - 1),
              "a door's row of the bulletin is longer than the kit's line");
