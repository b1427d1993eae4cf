/*
 * The main window's command tables are static data, built once on the first call and returned by
 * reference. One table lists menus with titles, separators and Ctrl keys; the other maps Ctrl keys
 * to commands, and LAcceleratorCommand searches it. Each shortcut key used in the menus also
 * appears in the accelerator table.
 */
#include "app/Commands.h"

#include <cctype>

const std::vector<LMenuDesc>& LMainMenus() {
    static const std::vector<LMenuDesc> menus = {
        {"Zef",
         {
             {kCmdEncrypt, "Encrypt files or folders...", 'F'},
             {kCmdEncryptEmail, "Encrypt an email...", 'E'},
             {kCmdDecrypt, "Decrypt a file...", 'D'},
             {kCmdNone, nullptr, 0},
             {kCmdQuit, "Quit", 'Q'},
         }},
        {"Tools",
         {
             {kCmdValidateHash, "Validate hash...", 'V'},
             {kCmdNone, nullptr, 0},
             {kCmdPreferences, "Preferences...", ','},
         }},
        {"Help",
         {
             {kCmdAbout, "About Zef", 0},
         }},
    };
    return menus;
}

const std::vector<LAccelerator>& LMainAccelerators() {
    static const std::vector<LAccelerator> table = {
        {',', kCmdPreferences}, {'F', kCmdEncrypt},      {'E', kCmdEncryptEmail},
        {'D', kCmdDecrypt},     {'V', kCmdValidateHash}, {'Q', kCmdQuit},
    };
    return table;
}

int LAcceleratorCommand(char ctrlKey) {
    // Letters are upper-cased first, so 'f' and 'F' both give kCmdEncrypt, while ',' passes
    // through unchanged; the unsigned char cast keeps negative char values valid for toupper.
    const char key = static_cast<char>(std::toupper(static_cast<unsigned char>(ctrlKey)));
    for (const LAccelerator& entry : LMainAccelerators()) {
        if (entry.ctrlKey == key) {
            return entry.command;
        }
    }
    return kCmdNone;
}
