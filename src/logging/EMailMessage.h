// A plain-text e-mail as the program sends it, and its wire form.
//
// Message texts can come from devices and peers, so everything that ends up
// in a header is cleaned of CR and LF (a line break there would start a
// header or a body of the peer's choosing), and a subject that is not plain
// ASCII is written as RFC 2047 encoded words.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zrv {

struct TEMailMessage {
  std::string From;                     // the sender's address alone
  std::string To;                       // the recipients as typed, for the To header
  std::vector<std::string> Recipients;  // one address per RCPT
  std::string Subject;
  std::vector<std::string> Body;  // one line each, in order
};

// Builds a message from the four values and nothing else: From as given,
// recipients split at commas, the subject and the body lines.
std::unique_ptr<TEMailMessage> CreateEMailMessage(const std::string& from, const std::string& recipients,
                                                  const std::string& subject,
                                                  const std::vector<std::string>& body);

// The addresses of a comma-separated list, trimmed, empty parts left out;
// "Name <a@b>" gives "a@b".
std::vector<std::string> SplitRecipients(const std::string& text);
// The address of one entry: the part inside "<...>" when there is one, else
// the trimmed text; CR and LF removed.
std::string AddressOnly(const std::string& text);
// The text with CR and LF removed.
std::string RemoveLineBreaks(const std::string& text);
// A header value that is plain printable ASCII of moderate length stays as
// it is; anything else becomes UTF-8 base64 encoded words, folded so that no
// header line grows past 78 characters.
std::string EncodeHeaderText(const std::string& text);

// The whole message as it goes after DATA: Date, From, To, Subject, MIME
// headers, a blank line and the body, every line ended by CR LF. The body is
// 7bit when it is plain ASCII with short lines, else quoted-printable. Dot
// stuffing is left to the SMTP client. wallUs is the Date in microseconds
// since the Unix epoch (UTC).
std::string RenderEMailMessage(const TEMailMessage& message, int64_t wallUs);

}  // namespace zrv
