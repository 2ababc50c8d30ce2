// F10: the sysop chats with the caller. Both sides' keys are echoed on both screens until the
// sysop presses Esc or the call ends; the sysop's function keys keep working meanwhile, since
// the keyboard poll offers them to the sysop keys before chat sees them.
#include "kit/host/status.h"
#include "platform/pump.h"

int16_t chat_active;   // 1 while the chat loop runs

constexpr int kEsc = 27;
constexpr int kCR = 13;
constexpr int kLF = 10;

// Entry n of the general messages, through the pointer a door program may have replaced.
static const char *gen_msg(int n)
{
    if (ck_gen_msgs == nullptr || ck_gen_msgs[n] == nullptr)
        return "";
    return ck_gen_msgs[n];
}

// One character on both screens, a carriage return with its line feed.
static void chat_echo(int c)
{
    ck_s_putc(c);
    if (c == kCR)
        ck_s_putc(kLF);
}

// The chat itself, from the cleared screen to "Sysop chat ended."
void sysop_chat()
{
    chat_active = 1;
    ck_clr_screen();
    ck_s_putstd(gen_msg(3));
    ck_newline();
    while (ck_DUMP_USER != 1) {
        int seen = 0;
        int b = ck_sio_getbyte();
        if (b != 0) {
            chat_echo(b);
            seen = 1;
        }
        int key = ck_getkey();
        if (key != 0)
            seen = 1;
        int c = key & 0xFF;
        if (c == kEsc)
            break;
        if (c != 0)
            chat_echo(c);
        // Nothing from either side: wait for the next key, byte or tick.
        if (seen)
            pump(0);
        else
            kit_idle();
    }
    ck_clr_screen();
    ck_s_putstd(gen_msg(4));
    chat_active = 0;
    if (ck_after_sysop && ck_DUMP_USER != 1)
        ck_after_sysop();
}
