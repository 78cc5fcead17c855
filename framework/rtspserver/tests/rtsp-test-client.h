// A small RTSP client and RTP/RTCP receiver for the tests: requests over a
// plain socket, and every packet of a stream with its arrival time, over
// TCP (interleaved) or UDP. Debian offers no RTSP client but FFmpeg's, so
// this one checks what FFmpeg's hides: sequence numbers, timestamps,
// markers, sender reports and BYE.
#pragma once

#include <glib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace rtsp_test {

inline double now_s ()
{
  return std::chrono::duration<double> (std::chrono::steady_clock::now ().time_since_epoch ()).count ();
}

inline double wall_s ()
{
  return std::chrono::duration<double> (std::chrono::system_clock::now ().time_since_epoch ()).count ();
}

struct Response {
  int code = 0;
  std::string version;                        // "RTSP/1.0", or "HTTP/1.0" of a tunnel's GET
  std::map<std::string, std::string> headers; // names in lower case; the last of each
  std::vector<std::pair<std::string, std::string>> all; // every header, in order
  std::string body;
  std::string header (const std::string &lower_name) const
  {
    auto it = headers.find (lower_name);
    return it == headers.end () ? std::string () : it->second;
  }
  std::vector<std::string> every (const std::string &lower_name) const
  {
    std::vector<std::string> out;
    for (auto &h : all)
      if (h.first == lower_name)
        out.push_back (h.second);
    return out;
  }
};

struct RtpPacket {
  uint16_t seq;
  uint32_t ts;
  bool marker;
  uint8_t pt;
  uint32_t ssrc;
  size_t size;
  double arrival; // steady clock, s
  double arrival_wall; // system clock, s since 1970
  std::string first_bytes; // the first bytes of the payload (four at most)
};

// TRUE when an H.264 RTP payload starts a key frame: an IDR slice, the
// parameter sets before one, or the first fragment of an IDR slice.
inline bool starts_key_frame (const std::string &payload)
{
  if (payload.size () < 2)
    return false;
  int type = payload[0] & 0x1f;
  if (type == 28)
    type = (payload[1] & 0x80) ? (payload[1] & 0x1f) : -1;
  else if (type == 24 && payload.size () >= 4)
    type = payload[3] & 0x1f;
  return type == 5 || type == 7 || type == 8;
}

struct SenderReport {
  uint32_t ssrc;
  double ntp_s;  // the NTP time, as seconds since 1970
  uint32_t rtp;
  uint32_t packets;
  double arrival;
};

struct StreamCapture {
  std::vector<RtpPacket> rtp;
  std::vector<SenderReport> reports;
  bool bye = false;
};

inline uint32_t rd32 (const uint8_t *p)
{
  return (uint32_t) p[0] << 24 | (uint32_t) p[1] << 16 | (uint32_t) p[2] << 8 | p[3];
}

// Files one RTP or RTCP packet (compound: SR, then BYE) into @cap.
inline void take_packet (StreamCapture &cap, const uint8_t *p, size_t n, bool rtcp)
{
  double t = now_s ();
  if (!rtcp) {
    if (n >= 12)
      cap.rtp.push_back ({ (uint16_t) (p[2] << 8 | p[3]), rd32 (p + 4), (p[1] & 0x80) != 0, (uint8_t) (p[1] & 0x7f),
          rd32 (p + 8), n, t, wall_s (), std::string ((const char *) p + 12, std::min<size_t> (4, n - 12)) });
    return;
  }
  size_t off = 0;
  while (off + 4 <= n) {
    size_t len = ((size_t) (p[off + 2] << 8 | p[off + 3]) + 1) * 4;
    const uint8_t *q = p + off;
    if (q[1] == 200 && off + 28 <= n) {
      double ntp = rd32 (q + 8) - 2208988800.0 + rd32 (q + 12) / 4294967296.0;
      cap.reports.push_back ({ rd32 (q + 4), ntp, rd32 (q + 16), rd32 (q + 20), t });
    } else if (q[1] == 203) {
      cap.bye = true;
    }
    off += len;
  }
}

class Client {
 public:
  // @receive_buffer: the socket's receive buffer, when not the default (a
  // small one makes a client that holds up what is sent to it); @host: a
  // numeric IPv4 or IPv6 address.
  explicit Client (int port, int receive_buffer = 0, const std::string &host = "127.0.0.1")
      : port_ (port), host_ (host)
  {
    bool v6 = host.find (':') != std::string::npos;
    fd_ = socket (v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    if (receive_buffer > 0)
      setsockopt (fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    if (v6) {
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_port = htons ((uint16_t) port);
      inet_pton (AF_INET6, host.c_str (), &a.sin6_addr);
      connected_ = connect (fd_, (sockaddr *) &a, sizeof a) == 0;
    } else {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons ((uint16_t) port);
      inet_pton (AF_INET, host.c_str (), &a.sin_addr);
      connected_ = connect (fd_, (sockaddr *) &a, sizeof a) == 0;
    }
  }
  ~Client () { close (); }
  void close ()
  {
    if (fd_ >= 0)
      ::close (fd_);
    fd_ = -1;
  }
  bool connected () const { return connected_; }
  std::string url (const std::string &path = "/test") const
  {
    std::string host = host_.find (':') != std::string::npos ? "[" + host_ + "]" : host_;
    return "rtsp://" + host + ":" + std::to_string (port_) + path;
  }

  bool send_raw (const std::string &bytes) { return ::send (fd_, bytes.data (), bytes.size (), MSG_NOSIGNAL) == (ssize_t) bytes.size (); }

  // RTSP in HTTP: requests go in base64 on @post (a tunnel's POST
  // connection), in pieces of @piece bytes, while the responses and media
  // come on this one (its GET).
  void tunnel_requests_through (Client *post, size_t piece = 0)
  {
    tunnel_post_ = post;
    tunnel_piece_ = piece;
  }

  // Sends a request (CSeq added) and reads its response; interleaved
  // packets that come first are filed into the captures.
  Response request (const std::string &method, const std::string &uri, std::vector<std::string> headers = {},
      double timeout_s = 10)
  {
    std::string text = method + " " + uri + " RTSP/1.0\r\nCSeq: " + std::to_string (++cseq_) + "\r\n";
    for (auto &h : headers)
      text += h + "\r\n";
    text += "\r\n";
    if (tunnel_post_) {
      gchar *b64 = g_base64_encode ((const guchar *) text.data (), text.size ());
      std::string encoded = b64;
      g_free (b64);
      size_t piece = tunnel_piece_ ? tunnel_piece_ : encoded.size ();
      for (size_t at = 0; at < encoded.size (); at += piece) {
        tunnel_post_->send_raw (encoded.substr (at, piece));
        if (tunnel_piece_)
          usleep (2000);
      }
    } else {
      send_raw (text);
    }
    return read_response (timeout_s);
  }

  // TRUE once the server closed the connection (what it sent before is
  // read and dropped), waiting at most @timeout_s.
  bool closed_by_server (double timeout_s)
  {
    double end = now_s () + timeout_s;
    while (now_s () < end) {
      pollfd p{ fd_, POLLIN, 0 };
      if (poll (&p, 1, 50) <= 0)
        continue;
      char tmp[4096];
      ssize_t n = recv (fd_, tmp, sizeof tmp, 0);
      if (n == 0 || (n < 0 && errno == ECONNRESET))
        return true;
    }
    return false;
  }

  // Reads one response; code 0 when the connection ended or time ran out.
  Response read_response (double timeout_s = 10)
  {
    double end = now_s () + timeout_s;
    Response r;
    while (true) {
      compact ();
      if (!buf_.empty () && buf_[0] == '$') {
        if (!take_interleaved ())
          if (!fill (end))
            return r;
        continue;
      }
      size_t head_end = buf_.find ("\r\n\r\n");
      if (head_end == std::string::npos) {
        if (!fill (end))
          return r;
        continue;
      }
      std::string head = buf_.substr (0, head_end);
      size_t body_len = 0;
      parse_head (head, r);
      std::string cl = r.header ("content-length");
      if (!cl.empty ())
        body_len = std::stoul (cl);
      while (buf_.size () < head_end + 4 + body_len)
        if (!fill (end))
          return Response ();
      r.body = buf_.substr (head_end + 4, body_len);
      buf_.erase (0, head_end + 4 + body_len);
      return r;
    }
  }

  // Interleaved channels: 2n is stream n's RTP, 2n+1 its RTCP.
  std::map<int, StreamCapture> captures;

  // Reads interleaved packets until each of @streams sent BYE, or timeout;
  // false when time ran out.
  bool receive_until_bye (int streams, double timeout_s)
  {
    double end = now_s () + timeout_s;
    while (true) {
      int byes = 0;
      for (int i = 0; i < streams; i++)
        byes += captures[i].bye;
      if (byes == streams)
        return true;
      if (next_is ('$') && take_interleaved ())
        continue;
      if (unread () && !next_is ('$'))
        return false; // a response nobody asked for
      if (!fill (end))
        return false;
    }
  }

  // Reads for @seconds, filing packets; false when the connection ended.
  bool receive_for (double seconds)
  {
    double end = now_s () + seconds;
    while (now_s () < end) {
      while (next_is ('$') && take_interleaved ())
        ;
      if (!fill (end))
        return now_s () >= end;
    }
    return true;
  }

  int fd () const { return fd_; }

 private:
  bool fill (double end)
  {
    double left = end - now_s ();
    if (left <= 0 || fd_ < 0)
      return false;
    pollfd p{ fd_, POLLIN, 0 };
    if (poll (&p, 1, (int) (left * 1000) + 1) <= 0)
      return false;
    char tmp[65536];
    ssize_t n = recv (fd_, tmp, sizeof tmp, 0);
    if (n <= 0)
      return false;
    compact ();
    buf_.append (tmp, (size_t) n);
    return true;
  }

  // Packets are taken by moving past them; the bytes go once per read, not
  // once per packet, which would cost a client more than all else it does.
  size_t unread () const { return buf_.size () - taken_; }
  bool next_is (char c) const { return unread () > 0 && buf_[taken_] == c; }
  void compact ()
  {
    buf_.erase (0, taken_);
    taken_ = 0;
  }

  bool take_interleaved ()
  {
    if (unread () < 4)
      return false;
    const uint8_t *frame = (const uint8_t *) buf_.data () + taken_;
    size_t len = (size_t) (frame[2] << 8 | frame[3]);
    if (unread () < 4 + len)
      return false;
    int channel = frame[1];
    take_packet (captures[channel / 2], frame + 4, len, channel % 2 == 1);
    taken_ += 4 + len;
    return true;
  }

  static void parse_head (const std::string &head, Response &r)
  {
    size_t eol = head.find ("\r\n");
    std::string status = head.substr (0, eol);
    if (status.rfind ("RTSP/1.0 ", 0) == 0 || status.rfind ("HTTP/1.", 0) == 0) {
      r.version = status.substr (0, 8);
      r.code = atoi (status.c_str () + 9);
    }
    size_t pos = eol == std::string::npos ? head.size () : eol + 2;
    while (pos < head.size ()) {
      size_t e = head.find ("\r\n", pos);
      std::string line = head.substr (pos, e == std::string::npos ? std::string::npos : e - pos);
      size_t colon = line.find (':');
      if (colon != std::string::npos) {
        std::string name = line.substr (0, colon);
        for (char &c : name)
          c = (char) tolower ((unsigned char) c);
        size_t v = line.find_first_not_of (' ', colon + 1);
        r.headers[name] = v == std::string::npos ? "" : line.substr (v);
        r.all.emplace_back (name, r.headers[name]);
      }
      pos = e == std::string::npos ? head.size () : e + 2;
    }
  }

  int port_;
  std::string host_;
  Client *tunnel_post_ = nullptr;
  size_t tunnel_piece_ = 0;
  int fd_ = -1;
  bool connected_ = false;
  int cseq_ = 0;
  std::string buf_;
  size_t taken_ = 0; // bytes of buf_ already read
};

// A pair of UDP sockets on neighbouring ports for one stream.
class UdpReceiver {
 public:
  UdpReceiver ()
  {
    for (int attempt = 0; attempt < 50 && rtp_port_ < 0; attempt++) {
      int a = bind_udp (0);
      int port = local_port (a);
      if (port % 2 == 0) {
        int b = bind_udp (port + 1);
        if (b >= 0) {
          rtp_ = a;
          rtcp_ = b;
          rtp_port_ = port;
          break;
        }
      }
      ::close (a);
    }
  }
  ~UdpReceiver ()
  {
    if (rtp_ >= 0)
      ::close (rtp_);
    if (rtcp_ >= 0)
      ::close (rtcp_);
  }
  int rtp_port () const { return rtp_port_; }
  std::string client_port () const
  {
    return std::to_string (rtp_port_) + "-" + std::to_string (rtp_port_ + 1);
  }
  // Reads what is waiting on both sockets for at most @wait_ms.
  void poll_once (int wait_ms)
  {
    pollfd p[2] = { { rtp_, POLLIN, 0 }, { rtcp_, POLLIN, 0 } };
    if (poll (p, 2, wait_ms) <= 0)
      return;
    // Everything waiting, RTP first: a BYE seen then has every packet sent
    // before it filed, however far a loaded machine let the reader fall behind.
    uint8_t buf[65536];
    for (int i = 0; i < 2; i++) {
      if (!(p[i].revents & POLLIN))
        continue;
      ssize_t n;
      while ((n = recv (p[i].fd, buf, sizeof buf, MSG_DONTWAIT)) > 0)
        take_packet (capture, buf, (size_t) n, i == 1);
    }
  }
  StreamCapture capture;

 private:
  static int bind_udp (int port)
  {
    int fd = socket (AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons ((uint16_t) port);
    a.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    if (bind (fd, (sockaddr *) &a, sizeof a) != 0) {
      ::close (fd);
      return -1;
    }
    int size = 1 << 20;
    setsockopt (fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    return fd;
  }
  static int local_port (int fd)
  {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname (fd, (sockaddr *) &a, &len);
    return ntohs (a.sin_port);
  }
  int rtp_ = -1, rtcp_ = -1, rtp_port_ = -1;
};

// The session id of a Session header ("id;timeout=60" → "id").
inline std::string session_id (const Response &r)
{
  std::string s = r.header ("session");
  return s.substr (0, s.find (';'));
}

} // namespace rtsp_test
