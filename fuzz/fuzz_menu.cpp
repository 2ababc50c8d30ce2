// Menu files: every line split and listed in the three listing modes, the caller's typed
// choice parsed, and the chosen entry taken as runit takes it (a door's batch file written to
// DORTORUN.BAT, a submenu entered). Exits come back here (fuzz_exit.cpp).
#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "fuzz/fuzz_menu_start.h"

// One input: the caller's security level, the menu switches, the typed choice, the menu file.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fz_first_input();
    fz_clear_home();
    fz_menu_start();
    FuzzedDataProvider in(data, size);
    std::string level = in.ConsumeRandomLengthString(sizeof ck_security_level - 1);
    menu_copy(ck_security_level, sizeof ck_security_level, level.c_str());
    menu_copy(showmain, sizeof showmain, in.ConsumeBool() ? "y" : "n");
    int submenu = in.ConsumeBool();
    std::string choice = in.ConsumeRandomLengthString(kChoiceLen - 1);
    std::string file = in.ConsumeRemainingBytesAsString();

    // The menu is the main menu or a submenu, in the menu directory.
    const char *name = submenu ? "games.men" : kMainMenu;
    fz_put_text(name, file);
    menu_copy(menfile, sizeof menfile, name);
    menu_copy(menubeg, sizeof menubeg, submenu ? "game" : kMainMenuBeg);
    set_menu_path();

    // Each line on its own, as listdoors and runit see it.
    DosFile *f = dos_open(mendirnam, DOS_READ, 1, DOS_DENY_NONE);
    if (f == nullptr)
        abort();
    char line[kMenuLineLen];
    char cell[200];
    int lines = 0;
    while (menu_getline(f, line, sizeof line) == 0) {
        if (strlen(line) >= sizeof line)
            abort();
        lines++;
        MenuEntry e;
        int fields = menu_split(line, &e);
        if (fields < 1 || fields > 5 || fields != e.fields)
            abort();
        menu_level(e.level);
        is_submenu(e.file);
        make_cell(cell, sizeof cell, lines, e.desc);
    }
    dos_close(f);

    int listed = 0;
    fz_catch_exit([&] {
        listed = listdoors(0);
        listdoors(1);
        listdoors(2);
    });
    if (listed != lines)
        abort(); // every physical line is counted, shown or not

    int n = 0;
    int kind = parse_choice(choice.c_str(), lines, &n);
    if (kind == CHOICE_NUMBER && (n < 1 || n > lines))
        abort();
    if (kind == CHOICE_NUMBER)
        fz_catch_exit([&] { runit(n); });
    kit_reset_all();
    return 0;
}
