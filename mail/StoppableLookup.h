#pragma once
// Name service lookups (MX records, host addresses) that a stop can end.
// The system's calls cannot be interrupted and may wait many seconds on a
// name server that does not answer; they run on a thread of their own
// while the job asks about a stop every 200 ms. A stopped lookup is left
// to end on its own, with its own copies of everything it uses.

#include <string>

#include "mail/MailExchanger.h"
#include "mail/Socket.h"
#include "task/ProcessInterface.h"

// 0 resolved (list filled), 2 not resolved, 1 stopped.
LProcessResult LResolveHostStoppable(LProcessInterface& process, const std::string& host,
                                     unsigned short port, LIPAddressList& list);
// 0 looked up (name filled; "" when the machine has no domain name), 1 stopped.
LProcessResult LLocalDomainNameStoppable(LProcessInterface& process, std::string& name);
// 0 looked up (result filled), 1 stopped.
LProcessResult LLookupMailExchangersStoppable(LProcessInterface& process, const std::string& domain,
                                              LMxResult& result);
