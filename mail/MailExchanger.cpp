/*
 * Finds where mail for a domain goes. LookupMailExchangers first takes an explicit host and port
 * and skips address literals. Otherwise it queries MX records through a resolver state of its own,
 * parses the answer with LParseMxAnswer and orders the hosts by preference. A failed query or an
 * answer without exchangers falls back to the domain itself. Root-name exchangers are never
 * returned as hosts, and when only such names remain the result is a null MX.
 */
#include "mail/MailExchanger.h"

#include <arpa/nameser.h>
#include <netinet/in.h>
#include <resolv.h>

#include <algorithm>
#include <cstring>

#include "mail/Socket.h"

bool LParseMxAnswer(const unsigned char* answer, size_t length,
                    std::vector<LMailExchanger>& exchangers) {
    exchangers.clear();
    // A message shorter than the fixed DNS header or longer than the largest resolver message is
    // refused before libresolv parses it.
    if (!answer || length < NS_HFIXEDSZ || length > NS_MAXMSG)
        return false;
    ns_msg message;
    if (ns_initparse(answer, static_cast<int>(length), &message) != 0)
        return false;
    int count = ns_msg_count(message, ns_s_an);
    for (int i = 0; i < count; ++i) {
        ns_rr record;
        if (ns_parserr(&message, ns_s_an, i, &record) != 0)
            return false;
        // Records of other types or classes in the answer section are skipped, not treated as
        // faults.
        if (ns_rr_type(record) != ns_t_mx || ns_rr_class(record) != ns_c_in)
            continue;
        const unsigned char* data = ns_rr_rdata(record);
        size_t dataLength = ns_rr_rdlen(record);
        // ns_parserr has checked that the data lies inside the message.
        if (dataLength < NS_INT16SZ + 1)
            return false;
        unsigned int preference = ns_get16(data);
        char name[NS_MAXDNAME];
        int used = ns_name_uncompress(ns_msg_base(message), ns_msg_end(message), data + NS_INT16SZ,
                                      name, sizeof name);
        // The uncompressed name must end inside this record's data, after the 16-bit preference. A
        // name that runs past it makes the message malformed.
        if (used < 0 || static_cast<size_t>(used) > dataLength - NS_INT16SZ)
            return false;
        std::string exchanger = name;
        if (exchanger == ".")
            exchanger.clear();
        exchangers.push_back({preference, exchanger});
    }
    return true;
}

namespace {

struct ResolverState {
    struct __res_state state;
    bool ready = false;
    ResolverState() {
        std::memset(&state, 0, sizeof state);
        // A private resolver state keeps the query apart from the resolver's global state. The
        // destructor closes it only when initialisation succeeded.
        ready = res_ninit(&state) == 0;
    }
    ~ResolverState() {
        if (ready)
            res_nclose(&state);
    }
};

}  // namespace

LMxResult LookupMailExchangers(const std::string& domain) {
    LMxResult result;
    std::string host;
    // A nonzero port means the text carried a port, so that host is used without any DNS query.
    unsigned short port = ParseHostAndPort(domain, host, 0);
    if (port != 0) {
        result.kind = LMxLookup::exchangers;
        result.hosts.push_back(host);
        result.port = port;
        return result;
    }
    result.kind = LMxLookup::noMx;
    result.hosts.push_back(domain);
    if (domain.empty() || LIsAddressLiteral(domain))
        return result;

    ResolverState resolver;
    if (!resolver.ready)
        return result;
    std::vector<unsigned char> answer(NS_MAXMSG);
    int length = res_nquery(&resolver.state, domain.c_str(), ns_c_in, ns_t_mx, answer.data(),
                            static_cast<int>(answer.size()));
    if (length <= 0)
        return result;
    // A truncated answer reports the full length; read only what is there.
    size_t usable = std::min(static_cast<size_t>(length), answer.size());
    std::vector<LMailExchanger> exchangers;
    LParseMxAnswer(answer.data(), usable, exchangers);
    if (exchangers.empty())
        return result;
    if (exchangers.size() == 1 && exchangers[0].name.empty()) {
        result.kind = LMxLookup::nullMx;
        result.hosts.clear();
        return result;
    }
    // stable_sort keeps answer order among equal preferences: for answers "10 b", "5 a", "10 c"
    // the hosts are tried as a, b, c.
    std::stable_sort(exchangers.begin(), exchangers.end(),
                     [](const LMailExchanger& a, const LMailExchanger& b) {
                         return a.preference < b.preference;
                     });
    result.kind = LMxLookup::exchangers;
    result.hosts.clear();
    for (const auto& e : exchangers) {
        if (!e.name.empty())
            result.hosts.push_back(e.name);
    }
    if (result.hosts.empty()) {
        result.kind = LMxLookup::nullMx;
    }
    return result;
}
