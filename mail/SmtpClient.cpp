/*
 * Sends e-mail over SMTP, either through a configured server or straight to each recipient
 * domain's mail exchangers, and checks SMTP settings without sending anything. Process validates
 * the job, connects a Session and hands it to Deliver. A Session holds the socket, a reply reader
 * and the bytes left over from the last receive. Deliver runs Dialogue (greeting, EHLO or HELO,
 * optional STARTTLS, login), composes the message with its size, then sends MAIL FROM, RCPT TO,
 * DATA and the text. Each step returns 0 for success, 1 for stopped or 2 for failed with the
 * reason given to SetError, and most callers return any non-success at once. The verify Process
 * runs the same dialogue and envelope but quits before DATA, and the time a whole reply may take
 * is a shared atomic changed through LSmtpSetReplyWait.
 */
#include "mail/SmtpClient.h"

#include <atomic>
#include <chrono>
#include <cstdio>

#include "mail/MailExchanger.h"
#include "mail/MimeMessage.h"
#include "mail/SmtpReply.h"
#include "mail/Socket.h"
#include "mail/StoppableLookup.h"
#include "mail/TlsSocket.h"
#include "util/Base64.h"

namespace {

// Time-outs in milliseconds.
constexpr unsigned int kConnectHost = 15000;
// The fallback connect to port 25 gets a shorter time-out than the first try at the configured
// host.
constexpr unsigned int kConnectFallback = 5000;
constexpr unsigned int kConnectExchanger = 10000;
constexpr unsigned int kConnectVerify = 5000;
// Time-out for sending one command line; message text goes through SocketSink with kTextSend
// instead.
constexpr unsigned int kCommandSend = 20000;
// The whole of one reply, however it is cut into pieces: a server that
// sends a byte now and then never holds the dialogue for longer.
std::atomic<unsigned int> gReplyWait{40000};
constexpr unsigned int kTextSend = 30000;

// The submission port is the default when the host names none, and a failed connect there is
// retried on 25; a host given with port 465 gets TLS before the greeting.
constexpr unsigned short kSubmissionPort = 587;
constexpr unsigned short kSmtpPort = 25;
constexpr unsigned short kImplicitTlsPort = 465;

// A server's words as a message shows them: cut to limit characters
// ("..." at the end when cut), control characters as '?'.
std::string ShownServerWords(std::string text, size_t limit) {
    // Cutting keeps limit - 3 characters and adds "...", so the result is exactly limit long: a
    // 130-character reply with limit 120 becomes its first 117 characters plus "...".
    if (text.size() > limit)
        text = text.substr(0, limit - 3) + "...";
    // Bytes below 0x20 and DEL become '?', so a server's reply cannot put line breaks or other
    // control codes into the error text.
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    }
    return text;
}

// These fixed texts are what SetError receives for each refusal; only the refused-recipient paths
// add the server's own words.
const char kNoRecipients[] = "No recipients listed to receive email.";
const char kInvalidRecipient[] = "Invalid email address to send to";
const char kNotResponding[] = "Mail server not responding";
const char kHeloRefused[] = "Mail host server error (HELO not accepted)";
const char kEncryptionRequired[] =
    "Encryption required for requested Email server. Please check your Email Settings.";
const char kLoginRefused[] = "Email authentication username or password not accepted";
const char kMailFromRefused[] =
    "Mail host server error (MAIL FROM not accepted). Please check your Email Settings.";
const char kNoRecipientAccepted[] =
    "Error while trying to send email. Email address may be wrong or your SMTP server may "
    "require a username or password. Please check address again and see Email Settings.";
const char kDataRefused[] = "Mail host server error (DATA not accepted)";
const char kTerminator550[] =
    "The recipient's email server does not allow email to be received in this manner.  Please "
    "use an SMTP account for sending email to this address.";
const char kTerminator554[] =
    "The recipient's email server rejected this email because of an unspecified reason.  Try "
    "using an SMTP account for sending email to this address.";
const char kTerminatorRefused[] = "Mail host server error (data terminator not accepted)";
const char kNoSecureConnection[] =
    "The mail server does not offer a secure connection; the password was not sent.";

// Fills a printf format with up to two %s arguments. A first snprintf with no buffer measures the
// length and the string is sized to it. The second call then writes the characters plus the
// terminating null into the slot a std::string keeps after its last character. A negative count
// gives an empty string.
std::string Format(const char* format, const std::string& a, const std::string& b = "") {
    int n = std::snprintf(nullptr, 0, format, a.c_str(), b.c_str());
    std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    std::snprintf(text.data(), text.size() + 1, format, a.c_str(), b.c_str());
    return text;
}

// Removes spaces and tabs at both ends only: "  a b \t" gives "a b", and a string of nothing but
// blanks gives "".
std::string Trim(const std::string& text) {
    size_t start = text.find_first_not_of(" \t");
    if (start == std::string::npos)
        return "";
    size_t end = text.find_last_not_of(" \t");
    return text.substr(start, end - start + 1);
}

// "48 MB", or "900 KB" below one megabyte; roundUp for the message, down
// for the limit, so that a message over the limit never reads as equal.
std::string FormatSize(unsigned long long bytes, bool roundUp) {
    // Example: a message of 50,331,649 bytes reads "49 MB" (rounded up), while a limit of
    // 50,331,648 reads "48 MB" (rounded down); 900,000 bytes is below one megabyte and reads "879
    // KB" rounded up.
    unsigned long long unit = bytes >= 1024ull * 1024 ? 1024ull * 1024 : 1024;
    unsigned long long n = roundUp ? (bytes + unit - 1) / unit : bytes / unit;
    return std::to_string(n) + (unit == 1024 ? " KB" : " MB");
}

// One SMTP connection: the socket, the reply reader and what a reply left
// over in the last receive.
class Session {
public:
    explicit Session(LProcessInterface& process) : process_(process) {}

    LProcessInterface& process() { return process_; }
    LSSLSocketTCP& socket() { return socket_; }

    // Commands default to kCommandSend; SocketSink passes kTextSend for message text.
    LProcessResult Send(std::string_view text, unsigned int milliseconds = kCommandSend) {
        return ProcessSendString(process_, socket_, text, milliseconds);
    }

    // 0 with the reply read, 1 stopped, 2 no reply (reply.code is then 0).
    LProcessResult Read(LSmtpReply& reply) {
        // Each call starts with an empty reply and reader. Bytes past the end of the previous
        // reply, kept in pending_, are fed first, since one receive can hold more than one reply.
        // Whatever the reader does not take stays in pending_.
        reply = LSmtpReply();
        reader_.Reset();
        if (!pending_.empty()) {
            size_t used = reader_.Feed(pending_.data(), pending_.size());
            pending_.erase(0, used);
        }
        // The deadline covers the whole reply and reads gReplyWait once, so a change through
        // LSmtpSetReplyWait applies from the next reply on.
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(gReplyWait.load());
        while (!reader_.Complete()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            // The time left is worked out again before each receive and becomes that receive's
            // time-out, so many small pieces cannot stretch the wait past the deadline.
            if (left <= 0)
                return eProcessError;  // no (whole) reply in time
            char buffer[512];
            size_t received = 0;
            LProcessResult r = ProcessRecv(process_, socket_, buffer, sizeof buffer, received,
                                           static_cast<unsigned int>(left));
            if (r != eProcessSuccess)
                return r;
            // Bytes the reader does not take belong to a later reply and are kept for the next
            // Read.
            size_t used = reader_.Feed(buffer, received);
            if (used < received)
                pending_.append(buffer + used, received - used);
            // A server that keeps sending without ending its reply must not
            // keep a stop waiting; a reply that has come is still taken.
            if (!reader_.Complete() && process_.IsToStop())
                return eProcessStopped;
        }
        reply = reader_.Reply();
        return eProcessSuccess;
    }

    // Sends a command and reads its reply. A failed send returns its
    // result; a failed read leaves code 0 and returns 0 (1 when stopped).
    LProcessResult Command(std::string_view text, LSmtpReply& reply) {
        // Because a failed read becomes success with code 0, every caller's code check treats a
        // silent server as a refusal; only a stop passes through as such.
        reply = LSmtpReply();
        LProcessResult r = Send(text);
        if (r != eProcessSuccess)
            return r;
        r = Read(reply);
        return r == eProcessStopped ? r : eProcessSuccess;
    }

    // Used by StartTls, so that bytes received before the switch are never parsed after it.
    void ForgetPending() { pending_.clear(); }

private:
    LProcessInterface& process_;
    LSSLSocketTCP socket_;
    LSmtpReplyReader reader_;
    std::string pending_;
};

// Streams composed message text to the session's socket, each write with the kTextSend time-out.
class SocketSink : public LMessageSink {
public:
    explicit SocketSink(Session& session) : session_(session) {}
    LProcessResult Write(std::string_view data) override { return session_.Send(data, kTextSend); }

private:
    Session& session_;
};

// Settings for Dialogue and Login. retryAfter503 allows one repeated AUTH LOGIN after resending
// the hello, and the settings check turns it off.
struct DialogueOptions {
    std::string serverName;  // for the certificate check
    std::string userName;    // empty: no login
    std::string password;
    bool useTLS = false;
    bool implicitTls = false;
    bool retryAfter503 = true;
    bool verifying = false;  // the settings test: a stop after a refused greeting reads as a stop
};

// What the last accepted hello taught; helloCommand is kept so that Login can resend exactly the
// same EHLO or HELO after a 503.
struct ServerTraits {
    LSmtpReply hello;       // the reply to the last EHLO or HELO
    bool extended = false;  // EHLO was accepted
    std::string helloCommand;
};

// Switches the connected socket to TLS, checking the certificate against serverName. A failed
// handshake puts its reason into the error, while a stop returns without a message.
LProcessResult StartTls(Session& session, const std::string& serverName) {
    std::string reason;
    LProcessResult r = ProcessStartTls(session.process(), session.socket(), serverName,
                                       kTlsHandshakeMilliseconds, reason);
    session.ForgetPending();  // nothing read in plain text may count after the switch
    if (r == eProcessError)
        session.process().SetError(
            Format("The secure connection to the mail server failed: %s", reason).c_str());
    return r;
}

// Tries EHLO and falls back to HELO only when EHLO gets a 5xx reply. No reply (code 0) or a 4xx
// goes straight to the HELO error unless a stop was asked for. Traits change only on a 250.
LProcessResult Hello(Session& session, ServerTraits& traits) {
    // The machine's name may need a lookup, which can wait on a name server.
    std::string name;
    if (LLocalDomainNameStoppable(session.process(), name) == eProcessStopped)
        return eProcessStopped;
    // Without a domain name, the local address of the connected socket is used as the hello
    // argument.
    if (name.empty())
        name = LLocalAddressLiteral(session.socket());
    LSmtpReply reply;
    LProcessResult r = session.Command("EHLO " + name + "\r\n", reply);
    if (r != eProcessSuccess)
        return r;
    if (reply.code == 250) {
        traits.hello = reply;
        traits.extended = true;
        traits.helloCommand = "EHLO " + name + "\r\n";
        return eProcessSuccess;
    }
    if (reply.code >= 500 && reply.code < 600) {
        r = session.Command("HELO " + name + "\r\n", reply);
        if (r != eProcessSuccess)
            return r;
        if (reply.code == 250) {
            traits.hello = reply;
            traits.extended = false;
            traits.helloCommand = "HELO " + name + "\r\n";
            return eProcessSuccess;
        }
    }
    if (session.process().IsToStop())
        return eProcessStopped;
    session.process().SetError(kHeloRefused);
    return eProcessError;
}

LProcessResult Login(Session& session, const DialogueOptions& options, ServerTraits& traits) {
    LProcessInterface& process = session.process();
    // PLAIN is used only when it is offered and LOGIN is not, so a server offering both, or one
    // listing no AUTH at all, gets AUTH LOGIN.
    auto mechanisms = traits.hello.ExtensionParameters("AUTH");
    bool login = false, plain = false;
    for (const auto& m : mechanisms) {
        login = login || m == "LOGIN";
        plain = plain || m == "PLAIN";
    }
    LSmtpReply reply;
    LProcessResult r;
    if (plain && !login) {
        // The PLAIN credentials are an empty authorization identity, the user name and the
        // password, joined by null bytes: user "u" and password "p" give the four bytes "\0u\0p"
        // before Base64.
        std::string credentials = std::string(1, '\0') + options.userName + '\0' + options.password;
        r = session.Command("AUTH PLAIN " + LBase64Encode(credentials, false) + "\r\n", reply);
        if (r != eProcessSuccess)
            return r;
        if (reply.code == 235)
            return eProcessSuccess;
        // A 530 or 538 to AUTH PLAIN is reported as needing encryption; any other code, including
        // 0 for no reply, is reported as a refused login.
        if (reply.code == 530 || reply.code == 538) {
            process.SetError(kEncryptionRequired);
            return eProcessError;
        }
        process.SetError(kLoginRefused);
        return eProcessError;
    }
    r = session.Command("AUTH LOGIN\r\n", reply);
    if (r != eProcessSuccess)
        return r;
    // A 503 to AUTH LOGIN is answered by resending the same hello and asking once more. If the
    // resent hello is not answered with 250, the hello's reply is what the checks below see.
    if (reply.code == 503 && options.retryAfter503) {
        r = session.Command(traits.helloCommand, reply);
        if (r != eProcessSuccess)
            return r;
        if (reply.code == 250) {
            r = session.Command("AUTH LOGIN\r\n", reply);
            if (r != eProcessSuccess)
                return r;
        }
    }
    // 334 is the server's prompt: the user name goes first and the password second, each
    // Base64-encoded on its own line, and a 235 after the password means logged in.
    if (reply.code == 334) {
        r = session.Command(LBase64Encode(options.userName, false) + "\r\n", reply);
        if (r != eProcessSuccess)
            return r;
        if (reply.code != 334)
            return eProcessSuccess;  // the server took no password: go on without login
        r = session.Command(LBase64Encode(options.password, false) + "\r\n", reply);
        if (r != eProcessSuccess)
            return r;
        if (reply.code != 235) {
            process.SetError(kLoginRefused);
            return eProcessError;
        }
        return eProcessSuccess;
    }
    // A 530 to AUTH LOGIN is reported as needing encryption; any other code falls through to the
    // return below.
    if (reply.code == 530) {
        process.SetError(kEncryptionRequired);
        return eProcessError;
    }
    return eProcessSuccess;  // no login offered: go on without
}

// From the greeting up to a logged-in, possibly secured session.
LProcessResult Dialogue(Session& session, const DialogueOptions& options, ServerTraits& traits) {
    // The order is fixed: TLS first on the implicit port, then the 220 greeting, hello, STARTTLS
    // with a second hello when it applies, and a login only when a user name is set.
    LProcessInterface& process = session.process();
    LProcessResult r;
    if (options.implicitTls) {
        r = StartTls(session, options.serverName);
        if (r != eProcessSuccess)
            return r;
    }
    LSmtpReply reply;
    r = session.Read(reply);
    // A failed read leaves code 0, which fails the 220 check below.
    if (r == eProcessStopped)
        return r;
    if (reply.code != 220) {
        if (process.IsToStop())
            return eProcessStopped;
        process.SetError(kNotResponding);
        return eProcessError;
    }
    r = Hello(session, traits);
    if (r != eProcessSuccess)
        return r;

    // STARTTLS is asked for only when TLS is wanted, the socket is not on TLS yet and the server
    // advertises it. Any reply other than 220 leaves the session in plain text.
    if (options.useTLS && !session.socket().IsTls() && traits.hello.HasExtension("STARTTLS")) {
        r = session.Command("STARTTLS\r\n", reply);
        if (r != eProcessSuccess)
            return r;
        if (reply.code == 220) {
            r = StartTls(session, options.serverName);
            if (r != eProcessSuccess)
                return r;
            // What the server said before TLS no longer counts.
            r = Hello(session, traits);
            if (r != eProcessSuccess)
                return r;
        }
    }
    if (options.userName.empty())
        return eProcessSuccess;
    // With TLS asked for, the password is never sent over plain text; without it, the login goes
    // over whatever connection there is.
    if (options.useTLS && !session.socket().IsTls()) {
        process.SetError(kNoSecureConnection);
        return eProcessError;
    }
    return Login(session, options, traits);
}

// The message split so attachments can be streamed. head is sent whole, each partHeads entry goes
// before its attachment's Base64 text, and tail closes the multipart body. size is the byte count
// announced with SIZE, worked out before anything is sent.
struct Message {
    std::string head;  // header block up to and including the text part's body
    std::vector<std::string> partHeads;
    std::string tail;
    unsigned long long size = 0;
};

Message ComposeMessage(const LEmailSendProcessSMTP& job, const std::string& sender,
                       const std::string& toHeader,
                       const std::vector<LOpenAttachment>& attachments) {
    Message m;
    m.head = "MIME-Version: 1.0\r\nFrom: " + sender + "\r\nTo: " + toHeader +
             "\r\nSubject: " + EncodeEmailHeaderText(job.subject) +
             "\r\nDate: " + LEmailDateHeader() +
             "\r\nMessage-ID: " + LMakeMessageId(GetServerFromEmailAddress(sender)) +
             "\r\nX-Mailer: Zef " ZEF_VERSION_STRING "\r\n";
    std::string boundary;
    if (!attachments.empty()) {
        // A boundary is chosen, from the body text, only when there are attachments; without them
        // the message is a single text/plain part and tail stays empty.
        boundary = LChooseMimeBoundary(job.body);
        m.head += "Content-Type: multipart/mixed; boundary=" + boundary + "\r\n\r\n--" + boundary +
                  "\r\n";
    }
    m.head += "Content-Type: text/plain; charset=\"utf-8\"\r\n\r\n";
    m.head += LFormatSmtpBodyText(job.body);
    m.size = m.head.size();
    for (const auto& a : attachments) {
        std::string part = "\r\n--" + boundary +
                           "\r\nContent-Type: " + LAttachmentContentType(a.fileName) + "; " +
                           LMimeNameParameter("name", a.fileName) +
                           "\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: "
                           "attachment; " +
                           LMimeNameParameter("filename", a.fileName) + "\r\n\r\n";
        // Each attachment adds its part header and the Base64 length given by LBase64LinesSize of
        // the file size, so the files are not read to size the message.
        m.size += part.size() + LBase64LinesSize(a.size);
        m.partHeads.push_back(std::move(part));
    }
    if (!attachments.empty())
        m.tail = "\r\n--" + boundary + "--\r\n";
    // Example: a 1,000-byte head, one attachment with a 120-byte part head and 4,000 bytes of
    // Base64, and a 40-byte tail give 1,000 + 120 + 4,000 + 40 + 2 = 5,162.
    m.size += m.tail.size() + 2;  // the line end before the terminating "."

    return m;
}

LProcessResult SendMessageContent(Session& session, const Message& message,
                                  std::vector<LOpenAttachment>& attachments) {
    LProcessInterface& process = session.process();
    process.SetProgress(0.2);
    process.SetStatus("Sending Message Text", 1);
    SocketSink sink(session);
    LProcessResult r = sink.Write(message.head);
    if (r != eProcessSuccess)
        return r;
    if (attachments.empty())
        return eProcessSuccess;
    process.SetProgress(0.3);
    process.SetStatus("Sending Message Attachment(s)", 1);
    // The attachments share progress 0.3 to 0.9 equally: each starts at 0.3 + 0.6·i/n and spans
    // 0.6/n, so with two attachments the first runs 0.3–0.6 and the second 0.6–0.9.
    double n = static_cast<double>(attachments.size());
    for (size_t i = 0; i < attachments.size(); ++i) {
        r = sink.Write(message.partHeads[i]);
        if (r != eProcessSuccess)
            return r;
        std::string error;
        r = LStreamBase64(process, sink, attachments[i], 0.3 + 0.6 * static_cast<double>(i) / n,
                          0.6 / n, error);
        // An error from LStreamBase64 becomes the process error only when it came with a reason
        // text.
        if (r == eProcessError && !error.empty())
            process.SetError(error.c_str());
        if (r != eProcessSuccess)
            return r;
    }
    return sink.Write(message.tail);
}

// Envelope, recipients and data over a connected session.
LProcessResult Deliver(Session& session, const LEmailSendProcessSMTP& job,
                       const DialogueOptions& options, const std::string& sender,
                       const std::vector<std::string>& recipients,
                       std::vector<LOpenAttachment>& attachments) {
    // Runs the dialogue and the whole envelope on one connected session. On success the message
    // went to every recipient listed.
    LProcessInterface& process = session.process();
    process.SetProgress(0.1);
    process.SetStatus("Connected to server", 1);
    ServerTraits traits;
    LProcessResult r = Dialogue(session, options, traits);
    if (r != eProcessSuccess)
        return r;

    std::string toHeader;
    for (const auto& recipient : recipients)
        toHeader += (toHeader.empty() ? "" : ", ") + recipient;
    Message message = ComposeMessage(job, sender, toHeader, attachments);

    std::string mailFrom = "MAIL FROM:<" + sender + ">";
    // SIZE is checked only after an accepted EHLO that advertises it. The first parameter counts
    // only if it is all digits and at most 18 long, so stoull cannot overflow. Anything else, and
    // 0, leaves limit 0 and skips the check, though SIZE= is still declared.
    if (traits.extended && traits.hello.HasExtension("SIZE")) {
        auto parameters = traits.hello.ExtensionParameters("SIZE");
        unsigned long long limit = 0;
        if (!parameters.empty() && parameters[0].size() <= 18 &&
            parameters[0].find_first_not_of("0123456789") == std::string::npos)
            limit = std::stoull(parameters[0]);
        // Over the limit, the send ends before MAIL FROM with a QUIT whose reply is not checked.
        if (limit > 0 && message.size > limit) {
            process.SetError(
                Format("The encrypted e-mail is %s; the mail server accepts at most %s.",
                       FormatSize(message.size, true), FormatSize(limit, false))
                    .c_str());
            LSmtpReply ignored;
            session.Command("QUIT\r\n", ignored);
            return eProcessError;
        }
        mailFrom += " SIZE=" + std::to_string(message.size);
    }
    LSmtpReply reply;
    r = session.Command(mailFrom + "\r\n", reply);
    if (r != eProcessSuccess)
        return r;
    if (reply.code != 250) {
        process.SetError(kMailFromRefused);
        return eProcessError;
    }

    bool accepted = false;
    // The recipients the server would not take, with its reason: the
    // others still get the message, and the send then says who did not.
    std::string refused;
    size_t refusedCount = 0;
    // Each RCPT uses Send and Read separately. Unlike with Command, a reply that never comes ends
    // the delivery with Read's result instead of counting as a refusal.
    for (const auto& recipient : recipients) {
        r = session.Send("RCPT TO:<" + recipient + ">\r\n");
        if (r != eProcessSuccess)
            return r;
        r = session.Read(reply);
        if (r != eProcessSuccess)
            return r;
        // Only the first five refusals are named: with eight refused, the text names five and ends
        // with " and 3 more".
        if (reply.code == 250 || reply.code == 251) {
            accepted = true;
        } else if (++refusedCount <= 5) {
            const std::string reason =
                ShownServerWords(std::to_string(reply.code) + " " + reply.Text(), 120);
            refused += std::string(refused.empty() ? "" : ", ") + recipient + " (" + reason + ")";
        }
    }
    if (refusedCount > 5)
        refused += " and " + std::to_string(refusedCount - 5) + " more";
    if (!accepted) {
        if (process.IsToStop())
            return eProcessStopped;
        process.SetError(kNoRecipientAccepted);
        return eProcessError;
    }

    r = session.Command("DATA\r\n", reply);
    if (r != eProcessSuccess)
        return r;
    // 354 is the server's go-ahead for the message text.
    if (reply.code != 354) {
        process.SetError(kDataRefused);
        return eProcessError;
    }
    r = SendMessageContent(session, message, attachments);
    if (r != eProcessSuccess)
        return r;  // the connection closes without the terminator: nothing is delivered
    // A stop asked for while the text was going out is honoured before the terminator, so the
    // server never gets a complete message.
    if (process.IsToStop())
        return eProcessStopped;
    // The terminator's leading line end is the two bytes that ComposeMessage added to size.
    r = session.Command("\r\n.\r\n", reply);
    if (r != eProcessSuccess)
        return r;
    // After the 250 the message is delivered and QUIT's reply is not checked. With partial
    // refusals the result is still an error, so the caller shows who was left out even though the
    // others received it.
    if (reply.code == 250) {
        process.SetProgress(0.95);
        process.SetStatus("Email sent", 1);
        session.Command("QUIT\r\n", reply);
        if (refusedCount > 0) {
            process.SetError(
                ("The mail server refused " +
                 std::string(refusedCount == 1 ? "the recipient " : "the recipients ") + refused +
                 "; the e-mail went to the other recipients.")
                    .c_str());
            return eProcessError;
        }
        return eProcessSuccess;
    }
    if (process.IsToStop())
        return eProcessStopped;
    // 550 and 554 after the terminator get their own texts; every other code gets the general one.
    if (reply.code == 550)
        process.SetError(kTerminator550);
    else if (reply.code == 554)
        process.SetError(kTerminator554);
    else
        process.SetError(kTerminatorRefused);
    return eProcessError;
}

}  // namespace

// Sets the longest total wait for one reply and returns the previous value. A Read already waiting
// keeps its deadline.
unsigned int LSmtpSetReplyWait(unsigned int milliseconds) {
    return gReplyWait.exchange(milliseconds);
}

LProcessResult Process(LProcessInterface& process, LEmailSendProcessSMTP& job) {
    std::vector<std::string> recipients = LSplitEmailAddressList(job.to);
    // A list of only blanks, or one that splits into nothing, counts as no recipients.
    if (Trim(job.to).empty() || recipients.empty()) {
        process.SetError(kNoRecipients);
        return eProcessError;
    }
    for (const auto& recipient : recipients) {
        // Every recipient must be sendable and have a domain part, and job.to may hold no line
        // break; one bad address stops the whole send before any connection.
        if (LHasLineBreak(job.to) || !LIsSendableAddress(recipient) ||
            GetServerFromEmailAddress(recipient).empty()) {
            process.SetError(kInvalidRecipient);
            return eProcessError;
        }
    }
    // An empty sender is allowed; it then becomes an address at the configured host or at the
    // recipient's domain.
    if (!job.from.empty() && !LIsSendableAddress(job.from)) {
        process.SetError(kMailFromRefused);
        return eProcessError;
    }
    std::vector<LOpenAttachment> attachments;
    std::string error;
    // Attachments are opened before connecting, so a file that cannot be opened fails the send
    // before any network use, and the same opened list goes to every Deliver.
    if (!LOpenAttachments(job.attachments, attachments, error)) {
        process.SetError(error.c_str());
        return eProcessError;
    }

    process.SetStatus(("To: " + job.to).c_str(), 0);
    process.SetStatus("Connecting to server", 1);
    process.SetProgress(0);

    if (!job.host.empty()) {
        std::string hostName;
        // Only a failed connect on the default port 587 is retried on 25, with a fresh lookup and
        // the shorter time-out; any other port, 465 included, gets one try.
        unsigned short port = ParseHostAndPort(job.host, hostName, kSubmissionPort);
        Session session(process);
        LIPAddressList list;
        LProcessResult r = LResolveHostStoppable(process, hostName, port, list);
        if (r == eProcessSuccess)
            r = ProcessConnect(process, session.socket(), list, kConnectHost);
        if (r == eProcessError && port == kSubmissionPort) {
            port = kSmtpPort;
            r = LResolveHostStoppable(process, hostName, port, list);
            if (r == eProcessSuccess)
                r = ProcessConnect(process, session.socket(), list, kConnectFallback);
        }
        // A failure while a stop is pending is reported as a stop, not as an error.
        if (r == eProcessStopped || (r == eProcessError && process.IsToStop()))
            return eProcessStopped;
        if (r == eProcessSuccess) {
            DialogueOptions options;
            options.serverName = hostName;
            options.userName = job.userName;
            options.password = job.password;
            options.useTLS = job.useTLS;
            options.implicitTls = port == kImplicitTlsPort;
            std::string sender = job.from.empty() ? "Zef@" + hostName : job.from;
            return Deliver(session, job, options, sender, recipients, attachments);
        }
        // When the configured host cannot be reached and sendDirect is set, delivery falls through
        // to the recipients' own exchangers.
        if (!job.sendDirect) {
            process.SetError(Format("Unable to connect to mail server \"%s\".", job.host).c_str());
            return eProcessError;
        }
    }

    // Direct delivery: one connection per recipient, to its domain's
    // exchangers in order of preference.
    for (const auto& recipient : recipients) {
        std::string domain = GetServerFromEmailAddress(recipient);
        LMxResult mx;
        if (LLookupMailExchangersStoppable(process, domain, mx) == eProcessStopped)
            return eProcessStopped;
        // A domain that declares it takes no mail ends the whole send, including recipients after
        // it.
        if (mx.kind == LMxLookup::nullMx) {
            process.SetError(Format("The domain %s accepts no e-mail.", domain).c_str());
            return eProcessError;
        }
        Session session(process);
        LProcessResult r = eProcessError;
        std::string exchanger;
        // Exchangers are tried in the order the lookup gave. Hosts that do not resolve are
        // skipped, and the first connect that does not fail is kept. If none connects, r stays
        // eProcessError.
        for (const auto& host : mx.hosts) {
            LIPAddressList list;
            const LProcessResult found = LResolveHostStoppable(process, host, mx.port, list);
            const bool resolved = found == eProcessSuccess;
            // Each lookup may wait seconds, and a domain may name hundreds.
            if (found == eProcessStopped || process.IsToStop())
                return eProcessStopped;
            if (!resolved)
                continue;
            r = ProcessConnect(process, session.socket(), list, kConnectExchanger);
            if (r != eProcessError) {
                exchanger = host;
                break;
            }
        }
        if (r == eProcessStopped || (r == eProcessError && process.IsToStop()))
            return eProcessStopped;
        if (r != eProcessSuccess) {
            if (!job.host.empty())
                process.SetError(
                    Format("Unable to connect to either mail server \"%s\" or the mail server at "
                           "\"%s\".",
                           job.host, domain)
                        .c_str());
            else
                process.SetError(
                    Format("Unable to connect to mail server \"%s\".", domain).c_str());
            return eProcessError;
        }
        // Direct delivery uses no login and no implicit TLS; STARTTLS is still used when wanted
        // and offered.
        DialogueOptions options;
        options.serverName = exchanger;
        options.useTLS = job.useTLS;
        std::string sender = job.from.empty() ? "Zef@" + domain : job.from;
        // Each recipient gets its own session. The first failure stops the remaining ones, while
        // those before it have already received the message.
        r = Deliver(session, job, options, sender, {recipient}, attachments);
        if (r != eProcessSuccess)
            return r;
    }
    return eProcessSuccess;
}

// Checks settings by running the same dialogue, then MAIL FROM and RCPT TO, and quitting without
// DATA, so no message is sent; the 503 retry is off here.
LProcessResult Process(LProcessInterface& process, EmailSMTPVerifyProcess& job) {
    process.SetStatus("Checking SMTP Settings", 0);
    process.SetStatus("Connecting to server", 1);
    process.SetProgress(0);

    std::string hostName;
    unsigned short port = ParseHostAndPort(job.host, hostName, kSubmissionPort);
    Session session(process);
    LIPAddressList list;
    LProcessResult r = LResolveHostStoppable(process, hostName, port, list);
    if (r == eProcessSuccess) {
        r = ProcessConnect(process, session.socket(), list, kConnectVerify);
        // The fallback to port 25 reuses the addresses already resolved and changes only their
        // port.
        if (r == eProcessError && port == kSubmissionPort) {
            port = kSmtpPort;
            list.port = port;
            r = ProcessConnect(process, session.socket(), list, kConnectVerify);
        }
    }
    if (r == eProcessStopped || (r == eProcessError && process.IsToStop()))
        return eProcessStopped;
    if (r != eProcessSuccess) {
        process.SetError(Format("Unable to connect to mail server \"%s\".", job.host).c_str());
        return eProcessError;
    }
    process.SetProgress(0.3);
    process.SetStatus("Connected to server", 1);

    DialogueOptions options;
    options.serverName = hostName;
    options.userName = job.userName;
    options.password = job.password;
    options.useTLS = job.useTLS;
    options.implicitTls = port == kImplicitTlsPort;
    options.retryAfter503 = false;
    options.verifying = true;
    ServerTraits traits;
    r = Dialogue(session, options, traits);
    if (r != eProcessSuccess)
        return r;

    process.SetProgress(0.6);
    process.SetStatus("Sending test commands to server", 1);
    std::string sender = job.from.empty() ? "Zef@" + hostName : job.from;
    // The sender is checked only after the dialogue, so a login problem is reported before an
    // unusable sender address.
    if (!LIsSendableAddress(sender)) {
        process.SetError(kMailFromRefused);
        return eProcessError;
    }
    LSmtpReply reply;
    r = session.Command("MAIL FROM:<" + sender + ">\r\n", reply);
    if (r != eProcessSuccess)
        return r;
    if (reply.code != 250) {
        process.SetError(kMailFromRefused);
        return eProcessError;
    }
    // The test recipient is the sender itself, so the test reaches no one else.
    r = session.Command("RCPT TO:<" + sender + ">\r\n", reply);
    if (r != eProcessSuccess)
        return r;
    if (reply.code != 250 && reply.code != 251) {
        if (process.IsToStop())
            return eProcessStopped;
        // The server's words after the first ':' ("550 5.1.1 <a@b>: Recipient
        // address rejected"), without the code and the address.
        std::string text = reply.Text();
        size_t colon = text.find(':');
        text =
            colon == std::string::npos ? "" : ShownServerWords(Trim(text.substr(colon + 1)), 250);
        if (!text.empty())
            process.SetError(
                Format("Error while trying to send email:\r\n[%s]\r\n\r\nEmail address "
                       "may be wrong or your SMTP server may require a username or "
                       "password.\r\nPlease check address again and see Email "
                       "Settings.",
                       text)
                    .c_str());
        else
            process.SetError(kNoRecipientAccepted);
        return eProcessError;
    }
    process.SetProgress(0.95);
    process.SetStatus("Disconnecting from server", 1);
    // QUIT's reply is read but its code is not checked; only a stop changes the outcome.
    r = session.Send("QUIT\r\n");
    if (r != eProcessSuccess)
        return r;
    r = session.Read(reply);
    return r == eProcessStopped ? eProcessStopped : eProcessSuccess;
}
