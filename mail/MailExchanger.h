#pragma once
// Mail exchanger lookup with the system resolver (res_nquery) and
// libresolv's answer parser. Exchangers come sorted by preference (lowest
// first, answer order among equals); a domain without MX records is its
// own exchanger; a "null MX" (a single MX record ".") means the domain
// accepts no mail.

#include <cstddef>
#include <string>
#include <vector>

struct LMailExchanger {
    unsigned int preference = 0;
    std::string name;  // "" for the root name of a null MX
};

// Reads the MX records of a DNS answer. False when the message is
// malformed (exchangers then holds what was read before the fault). Never
// reads outside [answer, answer + length).
bool LParseMxAnswer(const unsigned char* answer, size_t length,
                    std::vector<LMailExchanger>& exchangers);

enum class LMxLookup {
    exchangers,  // hosts holds the exchangers in the order to try
    noMx,        // no MX record (or no answer): hosts holds the domain itself
    nullMx,      // the domain accepts no e-mail
};

struct LMxResult {
    LMxLookup kind = LMxLookup::noMx;
    std::vector<std::string> hosts;
    unsigned short port = 25;
};

// Looks up where mail for a domain goes. A domain text with a port suffix
// ("host:2525") skips the lookup and names that host and port.
LMxResult LookupMailExchangers(const std::string& domain);
