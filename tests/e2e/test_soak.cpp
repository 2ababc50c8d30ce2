// Soak: many whole calls in a row through the KESTA.BAT loop (runbat, dropfix, velmoran,
// lockout and a small door), each with a scripted remote caller on a socket pair who makes
// random choices and hangs up at random moments. Calls run in lanes, each lane a home of its own
// with its own fake clock, so several calls are under way at once; within a lane the calls
// follow one another and BULLETIN.DAT and the usage log keep growing.
//
// After every call: the loop has ended, no process of the call is left (its session, which the
// call's runbat leads), no temporary or backup file is left, DOOR.SYS has been charged exactly
// the whole minutes that the charging rule gives for the clock steps the script made, the door
// saw the right minutes each time it ran, and BULLETIN.DAT and the usage log count every door
// that the caller was told was running.
//
// SOAK_SEED (default fixed), SOAK_CALLS (default 36) and SOAK_LANES (default 12) choose the run;
// scripts/soak.sh runs 200 or more. A call's script depends only on the seed and its number.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/faketime.h"
#include "support/homes.h"
#include "support/testutil.h"

extern char **environ;

namespace {

constexpr int64_t kT0 = 1764547200;  // 2025-12-01 00:00:00 UTC: every call falls in December
constexpr int kStartMinutes = 90;    // DOOR.SYS line 19 as the BBS writes it
constexpr int kMaxSteps = 12;        // choices at the menus before the caller leaves anyway
constexpr int kWaitMs = 15000;       // longest wait for anything the programs should send
const char kMainPrompt[] = "to Relist ->";
const char kSubPrompt[] = "Main Menu ->";
const char kRefused[] = "You are not allowed to use this door.";

// A number from the environment, or def.
uint64_t env_num(const char *name, uint64_t def)
{
    const char *v = getenv(name);
    return v && *v ? strtoull(v, nullptr, 10) : def;
}

// A small reproducible generator (splitmix64): the same seed gives the same calls everywhere.
struct Rng {
    uint64_t s;
    uint64_t next()
    {
        uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    int below(int n) { return (int)(next() % (uint64_t)n); }          // 0 .. n-1
    int range(int lo, int hi) { return lo + below(hi - lo + 1); }     // lo .. hi
    bool chance(int percent) { return below(100) < percent; }
};

// Splits CR LF (or LF) text into lines.
std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        std::string l = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (!l.empty() && l.back() == '\r')
            l.pop_back();
        out.push_back(l);
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return out;
}

// The file of that DOS name in dir, in whatever case it was written ("" when missing).
std::string read_dos(const std::string &dir, const char *name)
{
    std::string found;
    if (DIR *d = opendir(dir.c_str())) {
        while (struct dirent *e = readdir(d))
            if (strcasecmp(e->d_name, name) == 0)
                found = dir + "/" + e->d_name;
        closedir(d);
    }
    return found.empty() ? "" : tu_read(found);
}

// What a menu entry does when chosen.
enum Kind { RUNS, REFUSED, TOO_LOW };
struct Entry {
    const char *key, *tag, *desc;
    Kind kind;
};
const Entry kMainEntries[] = {
    {"1", "alpha", "Alpha Door", RUNS},     {"2", "bravo", "Bravo Door", RUNS},
    {"4", "guarded", "Guarded Door", RUNS}, {"5", "barred", "Barred Door", REFUSED},
    {"6", "sysop", "Sysop Only", TOO_LOW},
};
const Entry kGameEntries[] = {
    {"1", "dice", "Dice Door", RUNS},
    {"2", "cards", "Cards Door", RUNS},
};

// The charging rule replayed: whole minutes off, the remainder carried in the reference; a
// clock gone back behind the reference charges nothing and starts counting again at now.
struct Charge {
    int64_t ref = 0;
    int minutes = 0;
    void at(int64_t now)
    {
        if (now < ref) {
            ref = now;
            return;
        }
        int64_t elapsed = now - ref;
        minutes += (int)(elapsed / 60);
        ref = now - elapsed % 60;
    }
};

// One home with its clock; its BULLETIN.DAT and usage log carry over from call to call.
struct Lane {
    std::string root, hv, bbs, clock, doorlog, errlog;
    // With kills: the programs the call runs, dropfix among them a wrapper that kills a share
    // of its runs right before one of their file operations, as the plan file says run by run.
    std::string bin, killplan, killcount;
    int kill_percent = 0;
    int64_t clock_now = kT0;
    std::map<std::string, int> runs; // upper-case description -> door runs so far
    std::string usage;               // the usage log as it must read
};

// The caller's end of the line: everything received, and whether the far end has closed.
struct Caller {
    int fd = -1;
    bool eof = false;
    std::string got;

    // Reads what has arrived within ms; false once the far end has closed.
    bool take(int ms)
    {
        if (fd < 0 || eof)
            return false;
        if (tu_read_some(fd, &got, ms) < 0) {
            eof = true;
            return false;
        }
        return true;
    }
    // Waits until text has arrived at or after byte from; its position, or npos.
    size_t wait(const std::string &text, size_t from, int ms = kWaitMs)
    {
        int64_t until = tu_now_ms() + ms;
        for (;;) {
            size_t at = got.find(text, from);
            if (at != std::string::npos)
                return at;
            int left = (int)(until - tu_now_ms());
            if (left <= 0 || !take(left < 50 ? left : 50))
                return got.find(text, from);
        }
    }
    void send(const std::string &s)
    {
        if (fd >= 0 && write(fd, s.data(), s.size()) != (ssize_t)s.size())
            eof = true;
    }
    // Hangs up after ms, reading meanwhile.
    void hang_up(int ms)
    {
        int64_t until = tu_now_ms() + ms;
        while (tu_now_ms() < until && take((int)(until - tu_now_ms()))) {
        }
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
};

// A door log with the minutes of its "start" lines taken out.
std::string without_minutes(const std::string &log)
{
    std::string out;
    for (const std::string &line : lines_of(log)) {
        if (line.rfind("start ", 0) == 0 && std::count(line.begin(), line.end(), ' ') == 2)
            out += line.substr(0, line.rfind(' ')) + "\n";
        else
            out += line + "\n";
    }
    return out;
}

// The last bytes received, with control bytes shown, for a failure message.
std::string tail_of(const std::string &s)
{
    std::string out;
    for (char c : s.substr(s.size() > 700 ? s.size() - 700 : 0)) {
        if (c == '\n')
            out += "\\n";
        else if ((unsigned char)c < 32)
            out += '.';
        else
            out += c;
    }
    return out;
}

// Every process whose session or process group is sid: "pid (comm) state" each.
std::string processes_of(pid_t sid)
{
    std::string found;
    DIR *d = opendir("/proc");
    if (!d)
        return "(no /proc)";
    while (struct dirent *e = readdir(d)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9')
            continue;
        std::string stat = tu_read(std::string("/proc/") + e->d_name + "/stat");
        size_t close_paren = stat.rfind(')');
        if (close_paren == std::string::npos)
            continue;
        char state = 0;
        int ppid = 0, pgrp = 0, session = 0;
        if (sscanf(stat.c_str() + close_paren + 1, " %c %d %d %d", &state, &ppid, &pgrp, &session) != 4)
            continue;
        if (pgrp == sid || session == sid)
            found += std::string(e->d_name) + " " + stat.substr(stat.find('('), close_paren - stat.find('(') + 1) +
                     " " + state + "; ";
    }
    closedir(d);
    return found;
}

// Temporaries and backups that must not outlive a call, anywhere under dir.
std::string leftovers(const std::string &dir)
{
    std::string found;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.rfind(".hvtmp", 0) == 0 || strcasecmp(name.c_str(), "temp1234.tmp") == 0 ||
            strcasecmp(name.c_str(), "doorsys.old") == 0)
            found += it->path().string() + " ";
    }
    return found;
}

// BULLETIN.DAT as upper-case description -> total, with every record's December slot checked
// against its total (all calls fall in December 2025) into *bad.
std::map<std::string, int> bulletin_totals(const std::string &data, std::string *bad)
{
    std::map<std::string, int> totals;
    if (data.size() % 116 != 0)
        *bad += "BULLETIN.DAT is " + std::to_string(data.size()) + " bytes; ";
    auto le = [&data](size_t at, int n) {
        uint32_t v = 0;
        for (int i = n - 1; i >= 0; i--)
            v = v << 8 | (uint8_t)data[at + (size_t)i];
        return n == 2 ? (int)(int16_t)v : (int)(int32_t)v;
    };
    for (size_t at = 0; at + 116 <= data.size(); at += 116) {
        std::string name(data.c_str() + at, strnlen(data.c_str() + at, 40));
        int total = le(at + 112, 4), dec_times = le(at + 40 + 66, 4), dec_year = le(at + 40 + 70, 2);
        if (totals.count(name))
            *bad += "two records for " + name + "; ";
        totals[name] = total;
        if (dec_times != total || dec_year != 2025)
            *bad += name + " December " + std::to_string(dec_times) + "/" + std::to_string(dec_year) +
                    " against total " + std::to_string(total) + "; ";
    }
    return totals;
}

// Makes a lane: the soak home and the BBS's directory under root, C: mapped to root.
void make_lane(Lane *l, const std::string &root)
{
    l->root = root;
    l->hv = root + "/HV";
    l->bbs = root + "/BBS";
    l->clock = root + "/clock";
    l->doorlog = root + "/doors.log";
    l->errlog = root + "/stderr.log";
    mkdir(root.c_str(), 0755);
    std::filesystem::copy(tu_src("tests/e2e/soak/home"), l->hv, std::filesystem::copy_options::recursive);
    std::filesystem::copy(tu_src("tests/e2e/soak/bbs"), l->bbs, std::filesystem::copy_options::recursive);
}

constexpr int kDropfixOps = 22; // file operations of a charging run, and one past them

// The programs of a lane whose dropfix runs may be killed: a copy of runbat (so that programs
// found beside it are these too), the others linked, and dropfix a wrapper. Run i of dropfix in
// a call reads line i of the plan: 0 runs it whole, N kills it right before its Nth operation.
void make_kill_bin(Lane *l, int percent)
{
    l->kill_percent = percent;
    l->bin = l->root + "/bin";
    l->killplan = l->root + "/killplan";
    l->killcount = l->root + "/killcount";
    mkdir(l->bin.c_str(), 0755);
    for (const auto &e : std::filesystem::directory_iterator(HALVORIA_BUILD_DIR)) {
        std::string name = e.path().filename().string();
        struct stat st;
        if (!e.is_regular_file() || stat(e.path().c_str(), &st) != 0 || !(st.st_mode & S_IXUSR) ||
            name == "dropfix" || name.find('.') != std::string::npos)
            continue;
        std::string to = l->bin + "/" + name;
        if (name == "runbat")
            std::filesystem::copy_file(e.path(), to);
        else
            std::filesystem::create_symlink(e.path(), to);
    }
    tu_write(l->bin + "/dropfix",
             "#!/bin/sh\n"
             "i=$(cat \"$SOAK_KILLCOUNT\" 2>/dev/null); i=$((${i:-0} + 1))\n"
             "echo \"$i\" > \"$SOAK_KILLCOUNT\"\n"
             "at=$(sed -n \"${i}p\" \"$SOAK_KILLPLAN\")\n"
             "if [ -n \"$at\" ] && [ \"$at\" != 0 ]; then\n"
             "  export HALVORIA_FAULT_AT=$at HALVORIA_FAULT_MODE=kill\n"
             "fi\n"
             "\"" + tu_bin("dropfix") + "\" \"$@\"\n"
             "rc=$?\n"
             "[ $rc = 137 ] && echo \"$i $at\" >> \"$SOAK_KILLCOUNT.killed\"\n"
             "exit $rc\n");
    chmod((l->bin + "/dropfix").c_str(), 0755);
}

// The environment of a call: this process's, with the call's clock, line and paths.
std::vector<std::string> call_env(const Lane &l)
{
    std::map<std::string, std::string> set = {
        {"PATH", (l.bin.empty() ? "" : l.bin + ":") + HALVORIA_BUILD_DIR + ":/usr/bin:/bin"},
        {"HALVORIA_DRIVE_C", l.root},
        {"HALVORIA_COM1", "stdio"},
        {"SOAK_DOORLOG", l.doorlog},
    };
    if (!l.bin.empty()) {
        set["SOAK_KILLPLAN"] = l.killplan;
        set["SOAK_KILLCOUNT"] = l.killcount;
    }
    tu_add_faketime_file(set, l.clock);
    std::vector<std::string> env;
    for (char **e = environ; *e; e++) {
        std::string kv = *e;
        std::string key = kv.substr(0, kv.find('='));
        if (!set.count(key) && key != "HALVORIA_TELNET")
            env.push_back(kv);
    }
    for (auto &kv : set)
        env.push_back(kv.first + "=" + kv.second);
    return env;
}

// Starts the call as a BBS does: runbat KESTA.BAT in the home, the caller's line on standard
// input and output, in a session of its own so every process of the call can be found.
pid_t start_call(const Lane &l, int line)
{
    std::string bin = l.bin.empty() ? tu_bin("runbat") : l.bin + "/runbat";
    std::vector<std::string> env = call_env(l);
    std::vector<char *> envp;
    for (std::string &kv : env)
        envp.push_back(kv.data());
    envp.push_back(nullptr);
    const char *argv[] = {"runbat", "C:\\HV\\KESTA.BAT", nullptr};
    // Only async-signal-safe calls between fork and exec: other lanes' threads are running.
    pid_t pid = fork();
    if (pid == 0) {
        setsid();
        int err = open(l.errlog.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        dup2(line, 0);
        dup2(line, 1);
        dup2(err, 2);
        for (int fd = 3; fd < 1024; fd++)
            close(fd); // nothing of another lane's line may leak into this call
        if (chdir(l.hv.c_str()) != 0)
            _exit(120);
        execve(bin.c_str(), const_cast<char **>(argv), envp.data());
        _exit(121);
    }
    return pid;
}

// A door handed to the loop: BULLETIN.DAT and the usage log must count it.
void count_run(Lane *l, const char *desc)
{
    std::string upper = desc;
    for (char &c : upper)
        c = (char)toupper((unsigned char)c);
    l->runs[upper]++;
    l->usage += std::string("          Door Executed - ") + desc + "\r\n";
}

// One call: the script, the waits, and every check. Problems are appended to *bad.
void run_call(Lane *l, int index, uint64_t seed, std::string *bad, std::string *ending)
{
    // Seed and call number are mixed before use: neighbouring calls must not share a stream.
    Rng mix{seed};
    Rng rng{mix.next() ^ Rng{(uint64_t)index + 0x5eed}.next()};
    std::string trace; // the script as it went, for the failure message
    int step = 0;      // the caller's choices so far, named in each problem
    auto fail = [&](const std::string &why) {
        *bad += (step < 0 ? "\n    after the call: " : "\n    at step " + std::to_string(step) + ": ") + why;
    };

    l->clock_now += 3600; // every call starts an hour after the last one's start
    const int64_t start_clock = l->clock_now;
    const std::string doorsys_before = read_dos(l->hv, "DOOR.SYS"); // the last call's
    tu_set_faketime_clock(l->clock, start_clock);
    tu_write(l->doorlog, "");
    const bool killing = l->kill_percent > 0;
    if (killing) {
        std::string plan;
        for (int i = 0; i < 4 * (kMaxSteps + 2); i++) {
            int at = rng.chance(l->kill_percent) ? rng.range(1, kDropfixOps) : 0;
            plan += std::to_string(at) + "\n";
        }
        tu_write(l->killplan, plan);
        tu_write(l->killcount, "0\n");
    }
    Charge ch;
    ch.ref = start_clock;
    std::string doorlog; // what the door must have logged
    std::string last_menu = "velmoran.men", last_disp = "velm";
    bool chosen = false;       // velmoran handed a door to the loop at least once
    bool hung_up = false;      // the caller ended the call by hanging up
    bool opening_hang_up = false; // ... before the opening screen was answered
    // A hang-up in or after a door: runbat may end the loop before the dropfix that charges
    // the door's time, which leaves the charge as it stood before it.
    std::optional<Charge> uncharged;
    const Entry *raced = nullptr; // a door chosen and hung up on at once: it may or may not run
    const char *raced_menu = nullptr, *raced_disp = nullptr;
    bool rip_yes = false;      // the caller's terminal speaks RIP and the caller took it
    bool finished = false;     // a finishing dropfix has charged what the kills left

    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        fail("socketpair failed");
        return;
    }
    pid_t pid = start_call(*l, sv[1]);
    close(sv[1]);
    Caller c;
    c.fd = sv[0];

    // Checks the time line of the prompt that ends at position at.
    auto check_time_left = [&](size_t at) {
        size_t t = c.got.rfind("Time left - ", at);
        int shown = t == std::string::npos ? -1 : atoi(c.got.c_str() + t + 12);
        // A killed dropfix leaves a charge to the next run: the caller may see more time for a
        // while, never less.
        if (killing ? shown < kStartMinutes - ch.minutes : shown != kStartMinutes - ch.minutes)
            fail("prompt shows " + std::to_string(shown) + " minutes left, DOOR.SYS " +
                 std::to_string(kStartMinutes - ch.minutes));
    };
    // Waits for the prompt of the menu the caller is in.
    auto wait_prompt = [&](bool sub, size_t from) {
        size_t at = c.wait(sub ? kSubPrompt : kMainPrompt, from);
        if (at == std::string::npos) {
            fail(std::string("no ") + (sub ? "submenu" : "main") + " prompt");
            return false;
        }
        check_time_left(at);
        return true;
    };

    // Script, as a sequence of attempts; any missing answer ends it.
    do {
        if (rng.chance(5)) {
            int ms = rng.range(0, 4000);
            trace += "hang up in the opening after " + std::to_string(ms) + " ms";
            *ending = "hang-up in the opening";
            c.hang_up(ms);
            hung_up = opening_hang_up = true;
            break;
        }
        if (c.wait("Testing For RIP Graphics", 0) == std::string::npos) {
            fail("no RIP test");
            break;
        }
        int rip = rng.below(100) < 60 ? 0 : rng.range(1, 2); // silent, RIP yes, RIP no
        rip_yes = rip == 1;
        if (rip) {
            c.wait("\x1b[!", 0);
            c.send("RIPSCRIP015400");
            if (c.wait("Use RIP graphics? <Y/n> ", 0) == std::string::npos) {
                fail("RIP answer not taken");
                break;
            }
            c.send(rip_yes ? "\r" : "n\r");
        }
        trace += rip == 0 ? "plain" : rip_yes ? "RIP" : "RIP declined";
        size_t at = c.wait("Press (Enter) to continue", 0);
        if (at == std::string::npos) {
            fail("no opening screen");
            break;
        }
        size_t from = c.got.size();
        c.send("\r");
        bool sub = false;
        if (!wait_prompt(false, from))
            break;
        bool done = false;
        for (step = 1; step <= kMaxSteps && !done; step++) {
            const Entry *menu = sub ? kGameEntries : kMainEntries;
            int entries = sub ? 2 : 5;
            int roll = rng.below(100);
            from = c.got.size();
            if (roll < 6) {
                trace += "; X";
                c.send("x\r");
                *ending = "X";
                done = true;
            } else if (roll < 9) {
                int ms = rng.range(0, 300);
                trace += "; hang up at the prompt after " + std::to_string(ms) + " ms";
                *ending = "hang-up at a prompt";
                c.hang_up(ms);
                hung_up = done = true;
            } else if (roll < 12) {
                int ms = rng.range(0, 40);
                trace += "; Enter and hang up after " + std::to_string(ms) + " ms";
                *ending = "hang-up while a menu is listed";
                c.send("\r");
                c.hang_up(ms);
                hung_up = done = true;
            } else if (roll < 27) {
                trace += sub ? "; Q" : "; 3";
                c.send(sub ? "q\r" : "3\r");
                sub = !sub;
                done = !wait_prompt(sub, from);
            } else if (roll < 40) {
                const char *keys[] = {"\r", "9\r", "r\r", "0\r"};
                const char *k = keys[rng.below(4)];
                trace += std::string("; ") + (k[0] == '\r' ? "Enter" : std::string(k, 1));
                c.send(k);
                if (k[0] == '9' || k[0] == '0')
                    done = c.wait("Invalid Selection!", from) == std::string::npos;
                if (done)
                    fail("no refusal");
                else
                    done = !wait_prompt(sub, from);
            } else {
                const Entry &e = menu[rng.below(entries)];
                trace += std::string("; ") + e.key + " " + e.tag;
                if (e.kind == TOO_LOW) {
                    c.send(std::string(e.key) + "\r");
                    if (c.wait("Invalid Option!!!", from) == std::string::npos) {
                        fail("not refused for its level");
                        break;
                    }
                    done = !wait_prompt(sub, from);
                    continue;
                }
                int menu_s = rng.range(0, 150);
                l->clock_now += menu_s;
                tu_set_faketime_clock(l->clock, l->clock_now);
                trace += " after " + std::to_string(menu_s) + " s";
                c.send(std::string(e.key) + "\r");
                if (e.kind == RUNS && rng.chance(4)) {
                    trace += ", hung up at once";
                    c.hang_up(0);
                    hung_up = done = true;
                    raced = &e;
                    raced_menu = sub ? "games.men" : "velmoran.men";
                    raced_disp = sub ? "games" : "velm";
                    break;
                }
                if (c.wait(std::string("Running ") + e.desc, from) == std::string::npos) {
                    fail("no Running line");
                    break;
                }
                // velmoran has handed the door over; dropfix charges the time at the menu.
                chosen = true;
                last_menu = sub ? "games.men" : "velmoran.men";
                last_disp = sub ? "games" : "velm";
                count_run(l, e.desc);
                ch.at(l->clock_now);
                if (e.kind == REFUSED) {
                    if (c.wait(kRefused, from) == std::string::npos) {
                        fail("lockout did not refuse");
                        break;
                    }
                    // The refusal waits for a key (the caller read it), which lockout takes.
                    c.send("\r");
                    ch.at(l->clock_now); // back at the top of the loop: nothing more passed
                    done = !wait_prompt(sub, c.got.find(kRefused, from));
                    continue;
                }
                if (c.wait(std::string("DOOR ") + e.tag + " READY", from) == std::string::npos) {
                    fail("the door did not start");
                    break;
                }
                doorlog += std::string("start ") + e.tag + " " + std::to_string(kStartMinutes - ch.minutes) + "\n";
                if (rng.chance(4)) {
                    trace += ", hung up in the door";
                    *ending = "hang-up in a door";
                    c.hang_up(rng.range(0, 100));
                    doorlog += std::string("hangup ") + e.tag + "\n";
                    uncharged = ch;
                    ch.at(l->clock_now);
                    hung_up = done = true;
                    break;
                }
                // A clock that goes back makes the rule depend on when the charges fall, which
                // the kills move: with kills it only goes forward.
                int door_s = !killing && rng.chance(15) ? rng.range(-60, -1) : rng.range(0, 240);
                int code = rng.chance(20) ? rng.range(1, 5) : 0;
                trace += ", door " + std::to_string(door_s) + " s exit " + std::to_string(code);
                from = c.got.size();
                c.send(std::to_string(door_s) + " " + std::to_string(code) + "\n");
                size_t done_at = c.wait(std::string("DOOR ") + e.tag + " DONE", from);
                if (done_at == std::string::npos) {
                    fail("the door did not finish");
                    break;
                }
                l->clock_now += door_s;
                doorlog += std::string("spent ") + e.tag + " " + std::to_string(door_s) + "\n";
                Charge before = ch;
                ch.at(l->clock_now);
                if (rng.chance(4)) {
                    int ms = rng.range(0, 500);
                    trace += ", hung up " + std::to_string(ms) + " ms after the door";
                    *ending = "hang-up after a door";
                    uncharged = before;
                    c.hang_up(ms);
                    hung_up = done = true;
                    break;
                }
                done = !wait_prompt(sub, done_at);
            }
        }
        if (!done) {
            trace += "; X";
            c.send("x\r");
            *ending = "X after the last step";
        }
    } while (false);

    step = -1;
    // Every call ends: runbat within the wait, the line closed by every process of the call.
    int64_t until = tu_now_ms() + kWaitMs;
    int status = 0;
    pid_t r = 0;
    while ((r = waitpid(pid, &status, WNOHANG)) == 0 && tu_now_ms() < until)
        c.take(10);
    if (r != pid) {
        fail("the call did not end; left running: " + processes_of(pid));
        kill(-pid, SIGKILL);
        waitpid(pid, &status, 0);
    } else {
        int rc = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        // 0: the loop ran to its end; 4: runbat found the line hung up between two lines.
        if (rc != 0 && rc != 4)
            fail("runbat ended with " + std::to_string(rc));
    }
    std::string left = processes_of(pid);
    if (!left.empty()) {
        fail("processes left: " + left);
        kill(-pid, SIGKILL);
    }
    if (!hung_up) {
        int64_t eof_until = tu_now_ms() + 3000;
        while (!c.eof && tu_now_ms() < eof_until)
            c.take(50);
        if (!c.eof)
            fail("the caller's line is still held open after the call");
    }
    if (c.fd >= 0)
        close(c.fd);

    // A raced door ran only if its start was logged; then both charges of the pass were made,
    // and the door found the line gone (or died writing to it).
    std::string got_log = tu_read(l->doorlog);
    if (killing) {
        // The minutes a door saw lag behind while a charge waits for the next run: with kills
        // the log is compared without them (the prompts' minutes are checked from below).
        got_log = without_minutes(got_log);
        doorlog = without_minutes(doorlog);
    }
    std::optional<Charge> charged_or_not; // the dropfix run after the choice may have charged
    if (raced) {
        Charge ran = ch;
        ran.at(l->clock_now);
        std::string start = std::string("start ") + raced->tag +
                            (killing ? "" : " " + std::to_string(kStartMinutes - ran.minutes)) + "\n";
        if (got_log == doorlog + start || got_log == doorlog + start + "hangup " + raced->tag + "\n") {
            trace += " (it ran)";
            *ending = "hang-up on choosing a door (it ran)";
            doorlog = got_log;
            ch = ran;
            ch.at(l->clock_now);
            chosen = true;
            last_menu = raced_menu;
            last_disp = raced_disp;
            count_run(l, raced->desc);
        } else if (read_dos(l->hv, "usage.log").size() > l->usage.size()) {
            // velmoran handed the door over (it is counted), and runbat, finding the line
            // hung up between two lines, ended the loop before the door started: with or
            // without the charge of the dropfix run in between.
            trace += " (handed over, not run)";
            *ending = "hang-up on choosing a door (handed over, not run)";
            charged_or_not = ran;
            last_menu = raced_menu;
            last_disp = raced_disp;
            count_run(l, raced->desc);
        } else {
            trace += " (it did not run)";
            *ending = "hang-up on choosing a door (it did not run)";
        }
    }
    if (got_log != doorlog)
        fail("door log\n" + got_log + "wanted\n" + doorlog);

    // With kills, what a killed run left to the next is charged by one more run, made whole,
    // at the call's last clock, as the next call's first would find it: then every second the
    // clock moved is charged, however the kills fell.
    if (killing && !read_dos(l->hv, "SECTIME.TMP").empty()) {
        std::map<std::string, std::string> env = {{"HALVORIA_DRIVE_C", l->root}};
        tu_add_faketime_file(env, l->clock);
        RunResult fin = tu_run({tu_bin("dropfix")}, l->hv, "", env, 10);
        if (fin.exit_code != 0)
            fail("the finishing dropfix ended with " + std::to_string(fin.exit_code) + ": " + fin.err);
        ch.at(l->clock_now);
        uncharged.reset();
        if (charged_or_not) {
            charged_or_not.reset();
            chosen = true; // velmoran handed the door over: it recorded the menu
        }
        finished = true;
    }

    // The files the call leaves.
    std::string tmp = leftovers(l->root);
    // A killed run's temporary stays until the next run in the home sweeps it (a first run
    // killed in a call that chose no door has no next run in that call).
    if (killing && tmp.find(".hvtmp.") != std::string::npos && tmp.find("doorsys.old") == std::string::npos)
        tmp.clear();
    if (!tmp.empty())
        fail("left behind: " + tmp);
    std::vector<std::string> ds = lines_of(read_dos(l->hv, "DOOR.SYS"));
    std::vector<std::string> bbs = lines_of(tu_read(l->bbs + "/DOOR.SYS"));
    std::string st;
    for (const std::string &line : lines_of(read_dos(l->hv, "SECTIME.TMP")))
        st += line + "\n";
    // A RIP caller's "2" comes with the first door chosen; otherwise the first charge gives "1".
    auto sectime_of = [&](const Charge &k, bool chose) {
        // The finishing charge turns a first pass's "0" into "1".
        const char *pass = rip_yes && chose ? "2" : chose || finished ? "1" : "0";
        return std::to_string(k.ref) + "\n" + pass + "\n" + last_menu + "\n" +
               last_disp + "\n";
    };
    if (uncharged && st == sectime_of(*uncharged, chosen)) {
        trace += " (the loop ended before the door's charge)";
        ch = *uncharged;
    }
    if (charged_or_not && st == sectime_of(*charged_or_not, true)) {
        ch = *charged_or_not;
        chosen = true;
    } else if (charged_or_not && rip_yes) {
        chosen = true; // the RIP state is kept with the choice itself
    }
    int want_min = kStartMinutes - ch.minutes;
    // runbat ends the loop on a hung-up line between two of its lines: a caller gone at once
    // may leave the loop before its first dropfix made SECTIME.TMP, even before KESTA.BAT
    // copied the call's DOOR.SYS in.
    const bool before_first_charge = opening_hang_up && st.empty();
    if (before_first_charge) {
        trace += " (the loop ended before its first charge)";
        *ending = "hang-up in the opening (before the first charge)";
    }
    const bool doorsys_not_copied = before_first_charge && read_dos(l->hv, "DOOR.SYS") == doorsys_before;
    if (doorsys_not_copied) {
        trace += " (DOOR.SYS not copied in)";
    } else if (ds.size() != bbs.size()) {
        fail("DOOR.SYS has " + std::to_string(ds.size()) + " lines");
    } else {
        for (size_t i = 0; i < ds.size(); i++) {
            std::string want = i == 17 ? std::to_string(want_min * 60) : i == 18 ? std::to_string(want_min) : bbs[i];
            if (ds[i] != want)
                fail("DOOR.SYS line " + std::to_string(i + 1) + " is " + ds[i] + ", wanted " + want);
        }
    }
    // A killed first run with no door chosen afterwards leaves no SECTIME.TMP, and nothing to
    // charge: the clocks move only with a choice.
    const bool never_made = killing && st.empty() && !chosen;
    std::string want_st = sectime_of(ch, chosen);
    if (st != want_st && !before_first_charge && !never_made)
        fail("SECTIME.TMP\n" + st + "wanted\n" + want_st);
    std::string bull_bad;
    std::map<std::string, int> totals = bulletin_totals(read_dos(l->hv, "BULLETIN.DAT"), &bull_bad);
    if (!bull_bad.empty())
        fail("" + bull_bad);
    if (totals != l->runs) {
        std::string have, want;
        for (auto &kv : totals)
            have += kv.first + "=" + std::to_string(kv.second) + " ";
        for (auto &kv : l->runs)
            want += kv.first + "=" + std::to_string(kv.second) + " ";
        fail("BULLETIN.DAT totals " + have + "wanted " + want);
    }
    std::string usage = read_dos(l->hv, "usage.log");
    if (usage != l->usage)
        fail("usage log has " + std::to_string(lines_of(usage).size()) + " lines, wanted " +
             std::to_string(lines_of(l->usage).size()));
    if (!bad->empty())
        *bad = "script: " + trace + *bad + "\n    last received: " + tail_of(c.got);
    if (getenv("SOAK_VERBOSE"))
        printf("soak: call %d: %s\n", index, trace.c_str());
}

// Runs the calls 0..calls-1 spread over the lanes, one thread per lane, each lane's calls in
// order; bad and ending get one entry per call.
void run_lanes(std::vector<Lane> *lane, int calls, uint64_t seed, std::vector<std::string> *bad,
               std::vector<std::string> *ending)
{
    const int lanes = (int)lane->size();
    std::vector<std::thread> threads;
    for (int i = 0; i < lanes; i++)
        threads.emplace_back([&, i] {
            for (int call = i; call < calls; call += lanes)
                run_call(&(*lane)[i], call, seed, &(*bad)[call], &(*ending)[call]);
        });
    for (std::thread &t : threads)
        t.join();
}

TEST(Soak, WholeCallsWithRandomChoicesAndHangUpsLeaveEverythingRight)
{
    if (tu_faketime_lib().empty())
        GTEST_SKIP() << "libfaketime not installed";
    signal(SIGPIPE, SIG_IGN);
    const uint64_t seed = env_num("SOAK_SEED", 20251221);
    const int calls = (int)env_num("SOAK_CALLS", 36);
    int lanes = (int)env_num("SOAK_LANES", 12);
    if (lanes < 1)
        lanes = 1;
    if (lanes > calls)
        lanes = calls > 0 ? calls : 1;
    printf("soak: %d calls in %d lanes, seed %llu (SOAK_SEED=%llu SOAK_CALLS=%d SOAK_LANES=%d)\n", calls, lanes,
           (unsigned long long)seed, (unsigned long long)seed, calls, lanes);
    fflush(stdout);

    TempDir base("hvsoak");
    std::vector<Lane> lane(lanes);
    for (int i = 0; i < lanes; i++)
        make_lane(&lane[i], base / ("lane" + std::to_string(i)));
    std::vector<std::string> bad(calls), ending(calls, "cut short by a failure");
    int64_t t0 = tu_now_ms();
    run_lanes(&lane, calls, seed, &bad, &ending);
    int failed = 0;
    for (int call = 0; call < calls; call++)
        if (!bad[call].empty()) {
            failed++;
            ADD_FAILURE() << "call " << call << " (lane " << call % lanes << ", SOAK_SEED=" << seed
                          << " SOAK_LANES=" << lanes << "): " << bad[call];
        }
    int door_runs = 0;
    for (const Lane &l : lane)
        for (auto &kv : l.runs)
            door_runs += kv.second;
    printf("soak: %d calls, %d door runs, %d failed, %.1f s\n", calls, door_runs, failed,
           (double)(tu_now_ms() - t0) / 1000.0);
    std::map<std::string, int> endings;
    for (const std::string &e : ending)
        endings[e]++;
    for (auto &kv : endings)
        printf("soak:   %4d ended by %s\n", kv.second, kv.first.c_str());
    EXPECT_EQ(failed, 0);
}

// The same calls while a wrapper kills a share of the dropfix runs, each right before one of its
// file operations (SOAK_KILL_PERCENT, default 35, of the runs). A killed run leaves its charge
// to the next; after the call one more run is made, whole, and then every whole minute the
// clocks moved must be charged exactly once. SOAK_KILL_CALLS and SOAK_KILL_LANES (24 and 8).
TEST(Soak, DropfixKilledAtRandomStepsLosesNoCharge)
{
    if (tu_faketime_lib().empty())
        GTEST_SKIP() << "libfaketime not installed";
    signal(SIGPIPE, SIG_IGN);
    const uint64_t seed = env_num("SOAK_SEED", 20251221);
    const int calls = (int)env_num("SOAK_KILL_CALLS", 24);
    int lanes = (int)env_num("SOAK_KILL_LANES", 8);
    const int percent = (int)env_num("SOAK_KILL_PERCENT", 35);
    lanes = std::max(1, std::min(lanes, std::max(calls, 1)));
    printf("soak: %d calls in %d lanes, %d%% of dropfix runs killed, seed %llu\n", calls, lanes,
           percent, (unsigned long long)seed);
    TempDir base("hvsoakk");
    std::vector<Lane> lane(lanes);
    for (int i = 0; i < lanes; i++) {
        make_lane(&lane[i], base / ("lane" + std::to_string(i)));
        make_kill_bin(&lane[i], percent);
    }
    std::vector<std::string> bad(calls), ending(calls, "cut short by a failure");
    run_lanes(&lane, calls, seed, &bad, &ending);
    int failed = 0, kills = 0;
    for (int call = 0; call < calls; call++)
        if (!bad[call].empty()) {
            failed++;
            ADD_FAILURE() << "call " << call << " (lane " << call % lanes << ", SOAK_SEED=" << seed
                          << "): " << bad[call];
        }
    for (const Lane &l : lane)
        kills += (int)lines_of(tu_read(l.killcount + ".killed")).size();
    printf("soak: %d calls, %d dropfix runs killed, %d failed\n", calls, kills, failed);
    EXPECT_EQ(failed, 0);
}

} // namespace
