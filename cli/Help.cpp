/*
 * Returns the usage text that the command line prints for "--help" and "-h". The whole text is one
 * raw string literal, so its quotes, apostrophes, backslashes and line breaks are printed exactly
 * as written, and the text ends with a line break. Some of its promises depend on other code and
 * must stay in step with it. The 259-character limit matches the reply LReadPasswordFile gives for
 * a line that is too long. The progress-line rule matches LTerminalProgressWanted (no display, or
 * -quiet). Reading only one line for "-passwordfile" matches LReadPasswordFile stopping at the
 * first CR or LF.
 */
#include "cli/ApiCommand.h"

// No wrapping or alignment is added when the text is printed, so the two-column table is lined up
// by hand with spaces; a changed description must keep its continuation lines at the same column.
// For -list, an empty line in the list file becomes an empty entry, which names nothing when the
// inputs are collected, and a final empty line is not counted at all by LSplitListLines.
std::string LCommandLineHelp() {
    // Scripts test the exit statuses and the choice between standard output and standard error
    // described here, so these must match what the reply code does. Worked example: "zef x
    // -checkhash md5 report.txt HASH -exit" prints its reply and ends with status 0 when the hash
    // matches and 1 when it does not. Every example line has a leading word ("x") before its
    // commands, because the first argument is examined and otherwise ignored.
    return R"(Usage: zef [LEADING-WORD WORD...]

Without arguments Zef opens its main window. With arguments, the first one is
a leading word that Zef examines itself and otherwise ignores (any word will
do, for example "x"); the commands follow it. Words are compared without
regard to case; their arguments are taken as they stand.

  zef -version, zef --version      print the version
  zef -testapi TEXT                print "API Test OK [TEXT]."
  zef --help, zef -h               print this text
  zef -open FILE...                decrypt each FILE as if it had been opened
                                   from the desktop
  zef -installer                   run the once-per-version installation
                                   step and end

Commands (after the leading word):
  -encrypt FILE...                 encrypt the files and folders that follow,
                                   up to the next word beginning with '-'
  -list LISTFILE                   add every line of LISTFILE to the files
  -decrypt CONTAINER               decrypt a .zef or .cry container
  -passwordfile FILE               the password is the first line of FILE;
                                   "-passwordfile -" reads it from standard
                                   input. Use this rather than -password
  -password PASSWORD               the password (otherwise a dialog asks);
                                   other users of this computer can see a
                                   program's arguments, so prefer
                                   -passwordfile
  -destination PATH                encryption: the container to write (its
                                   extension becomes .zef, or .app with
                                   -selfdecrypt); decryption with -quiet: the
                                   folder to decrypt into
  -alg blowfish|des|age            the cipher (default blowfish); age writes
                                   an authenticated age file (.age) that
                                   the age program opens too
  -compress                        zip the inputs before encrypting
  -selfdecrypt                     write a self-decrypting application
  -quiet                           hide the main window; decryption then
                                   overwrites existing files without asking
  -show                            show the main window
  -calculatehash md5|sha1|tiger FILE
                                   print "Hash: " and the file's hash
  -checkhash md5|sha1|tiger FILE HASH
                                   compare the file's hash with HASH
  -email                           send the files as an encrypted e-mail: the
                                   "Encrypt E-mail" dialog opens with them as
                                   attachments; -alg and -compress apply only
                                   to the script form below
  -to ADDRESSES                    with -email: the recipients (',' or ';'
                                   between addresses); with -body, Zef sends
                                   at once without a dialog
  -subject TEXT                    with -email: the subject (not encrypted)
  -body TEXT                       with -email: the message (up to 1 MiB); it
                                   travels encrypted with the attachments
  -exit                            close Zef when the command has ended

At most one of decryption and encryption runs; decryption comes first.
Paths may be absolute or relative to the working folder, and of any length;
a password, subject, address list or hash longer than 259 characters is
refused.

The reply is printed on standard output, or on standard error when it begins
with "Error." or tells of a failed or stopped job. With -exit, or when there
is no display, Zef then ends with status 0 after success and 1 after an
error, a failed or stopped job, a file that cannot be hashed or a hash that
does not match. Without a display no
dialog can ask: give -passwordfile (or -password), and -destination unless
the settings name an output folder. An e-mail needs -to, -body and a password
there; the sender and the way mail leaves the machine come from the Email
Settings of the preferences.

When standard error is a terminal and there is no display (or with -quiet),
encryption, decryption and the hash commands show a progress line there,
erased when the job ends; a pipe gets none. "man zef" tells more.

Examples:
  zef x -encrypt report.txt photos -passwordfile pw.txt -destination out.zef -exit
  zef x -decrypt out.zef -passwordfile - -destination restored -quiet -exit < pw.txt
  zef x -encrypt report.txt photos -password secret -destination out.zef -exit
  zef x -encrypt a.txt b.txt -alg des -compress -password secret -destination b.zef -exit
  zef x -encrypt tool.bin -selfdecrypt -password secret -destination tool -exit
  zef x -list files.txt -encrypt -password secret -destination all.zef -exit
  zef x -decrypt out.zef -password secret -destination restored -quiet -exit
  zef x -decrypt out.zef
  zef x -calculatehash sha1 report.txt -exit
  zef x -checkhash md5 report.txt 9e107d9d372bb6826bd81d3542a419d6 -exit
  zef x -email -encrypt report.pdf -to bob@example.com -subject "Q3" -body "Figures attached" -password pw -exit
  zef x -email -encrypt report.pdf
)";
}
