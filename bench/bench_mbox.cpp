// The mbox store against peers measured in the same run:
//   - OpenMailbox (index by separators) vs `grep -c '^From '` on the same file;
//   - GetMailProp over every message (headers only), in messages per second,
//     vs GMime's own parser building each message of the same file;
//   - index memory per message after the open (anonymous memory, the
//     mapping not counted), vs the budget of 64 bytes.
//
//   bench_mbox [FILE [props]] [--messages N]
//     FILE: default /tmp/velka-bench-200k.mbox; made when missing; "props":
//     only the GetMailProp pass.
//
// The generator writes N messages (default 200,000, about 1 GB; 1,000,000
// make about 5 GB, the same mix): plain, alternative and mixed messages with
// attachments, encoded words, body lines quoted ">From ".
#include <gmime/gmime.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "velka.h"

namespace {

constexpr uint64_t kBytesPerMessage = 5000;  // 200,000 messages: about 1 GB

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

long RssAnonKb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("RssAnon:", 0) == 0) return std::strtol(line.c_str() + 8, nullptr, 10);
  return -1;
}

std::string Filler(std::mt19937 &rng, size_t bytes) {
  static const char *words[] = {"mail", "quarterly", "the", "report", "meeting", "please", "find", "attached",
                                "numbers", "and", "of", "to", "review", "before", "Friday", "thanks", "regards",
                                "project", "budget", "draft", "a", "in", "for", "with", "schedule", "update"};
  std::string out;
  size_t col = 0;
  while (out.size() < bytes) {
    const char *w = words[rng() % (sizeof words / sizeof *words)];
    out += w;
    col += std::strlen(w) + 1;
    if (col > 66) {
      out += '\n';
      col = 0;
    } else {
      out += ' ';
    }
  }
  out += '\n';
  return out;
}

std::string Base64Block(std::mt19937 &rng, size_t bytes) {
  static const char *tbl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  while (out.size() < bytes) {
    for (int i = 0; i < 76; ++i) out += tbl[rng() & 63];
    out += '\n';
  }
  return out;
}

void Generate(const std::string &path, int messages) {
  std::printf("generating %s (%d messages, about %.1f GB) ...\n", path.c_str(), messages,
              messages * static_cast<double>(kBytesPerMessage) / 1e9);
  std::fflush(stdout);
  std::FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) {
    std::perror(path.c_str());
    std::exit(1);
  }
  std::mt19937 rng(42);
  // Senders as in a real mailbox: a few write often, most rarely (Zipf over
  // 20,000 people).
  std::vector<double> cdf(20000);
  double sum = 0;
  for (size_t k = 0; k < cdf.size(); ++k) cdf[k] = sum += 1.0 / static_cast<double>(k + 1);
  std::uniform_real_distribution<double> unit(0.0, sum);
  auto sender = [&] { return static_cast<int>(std::lower_bound(cdf.begin(), cdf.end(), unit(rng)) - cdf.begin()); };
  const size_t average = kBytesPerMessage - 700;  // about 5,000 bytes with the headers
  std::string m;
  for (int i = 0; i < messages; ++i) {
    int kind = static_cast<int>(rng() % 10);  // 0-5 plain, 6-8 alternative, 9 mixed with an attachment
    m.clear();
    int who = sender();
    char line[512];
    std::snprintf(line, sizeof line, "From sender%d@example.com Tue Jan  2 10:%02d:%02d 2024\n", who, i / 60 % 60, i % 60);
    m += line;
    std::snprintf(line, sizeof line,
                  "Return-Path: <sender%d@example.com>\n"
                  "Received: from mx%d.example.net (mx%d.example.net [192.0.2.%d])\n\tby mail.example.org with ESMTP id %08X\n"
                  "\tfor <rcpt@example.org>; Tue, 2 Jan 2024 10:%02d:%02d +0100\n"
                  "Message-ID: <%d.%u@example.com>\n",
                  who, i % 13, i % 13, i % 250, static_cast<unsigned>(rng()), i / 60 % 60, i % 60, i,
                  static_cast<unsigned>(rng()));
    m += line;
    std::snprintf(line, sizeof line, "From: %s%d <sender%d@example.com>\n",
                  who % 4 == 0 ? "=?UTF-8?Q?J=C3=BCrgen_Sch=C3=B6n?= " : "Pat Example ", who, who);
    m += line;
    std::snprintf(line, sizeof line, "To: Team <team%d@example.org>%s\n", i % 31,
                  i % 3 == 0 ? ", \"Doe, Jane\" <jane@example.org>" : "");
    m += line;
    if (i % 5 == 0) m += "Cc: boss@example.org, Ops <ops@example.org>\n";
    std::snprintf(line, sizeof line, "Subject: %s %d\nDate: Tue, 2 Jan 2024 10:%02d:%02d +0100\nMIME-Version: 1.0\n",
                  i % 7 == 0 ? "=?ISO-8859-1?Q?Gr=FC=DFe_zum_Bericht?=" : "Quarterly report", i, i / 60 % 60, i % 60);
    m += line;
    size_t bodyBytes = average / 2 + rng() % average;
    std::string text = Filler(rng, kind == 9 ? bodyBytes / 4 : bodyBytes - (kind >= 6 ? bodyBytes / 3 : 0));
    if (i % 11 == 0) text += ">From the archive: quoted line\n";
    if (kind <= 5) {
      m += "Content-Type: text/plain; charset=utf-8\n\n" + text;
    } else if (kind <= 8) {
      m += "Content-Type: multipart/alternative; boundary=\"alt\"\n\n--alt\nContent-Type: text/plain; charset=utf-8\n\n";
      m += text + "--alt\nContent-Type: text/html; charset=utf-8\n\n<html><body>" + text.substr(0, bodyBytes / 3) +
           "</body></html>\n--alt--\n";
    } else {
      m += "Content-Type: multipart/mixed; boundary=\"mix\"\n\n--mix\nContent-Type: text/plain; charset=utf-8\n\n";
      m += text + "--mix\nContent-Type: application/pdf; name=\"report.pdf\"\nContent-Transfer-Encoding: base64\n"
                  "Content-Disposition: attachment; filename=\"report.pdf\"\n\n";
      m += Base64Block(rng, bodyBytes * 3 / 4) + "--mix--\n";
    }
    m += '\n';
    std::fwrite(m.data(), 1, m.size(), f);
  }
  std::fclose(f);
}

double TimeGrep(const std::string &path, long &count) {
  std::string cmd = "grep -c '^From ' '" + path + "'";
  double t0 = Now();
  std::FILE *p = popen(cmd.c_str(), "r");
  char buf[64] = {0};
  if (p) {
    if (!std::fgets(buf, sizeof buf, p)) buf[0] = 0;
    pclose(p);
  }
  count = std::strtol(buf, nullptr, 10);
  return Now() - t0;
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<std::string> args;
  int generate = 200000;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--messages" && i + 1 < argc) generate = std::atoi(argv[++i]);
    else args.push_back(argv[i]);
  }
  if (generate <= 0) {
    std::fprintf(stderr, "usage: bench_mbox [FILE [props]] [--messages N]\n");
    return 2;
  }
  std::string path = !args.empty() ? args[0] : "/tmp/velka-bench-200k.mbox";
  struct stat st;
  if (stat(path.c_str(), &st) != 0) Generate(path, generate);
  if (stat(path.c_str(), &st) != 0) return 1;
  std::printf("file: %s, %.1f MB\n", path.c_str(), st.st_size / 1e6);

  if (args.size() > 1 && args[1] == "props") {
    MailboxHandle h = OpenMailbox(path.c_str());
    FolderInfo fi;
    if (!IsMailboxHandle(h) || GetFolderProp(h, 0, &fi) != OMS_OK) return 1;
    MessageInfo mi;
    double t0 = Now();
    for (int32_t m = 0; m < fi.MessageCount; ++m) GetMailProp(h, 0, m, &mi);
    std::printf("GetMailProp: %.0f messages/s\n", fi.MessageCount / (Now() - t0));
    return 0;
  }

  // Warm the page cache for both contenders.
  long grepCount = 0;
  TimeGrep(path, grepCount);

  // 1. Open vs grep, best of three each, alternating.
  double bestGrep = 1e9, bestOpen = 1e9;
  int32_t messages = 0;
  long anonBefore = 0, anonAfter = 0;
  for (int round = 0; round < 3; ++round) {
    bestGrep = std::min(bestGrep, TimeGrep(path, grepCount));
    // A closed mailbox is kept while its file is unchanged: touching the file
    // makes every round a real open.
    utimensat(AT_FDCWD, path.c_str(), nullptr, 0);
    long before = RssAnonKb();
    double t0 = Now();
    MailboxHandle h = OpenMailbox(path.c_str());
    double t = Now() - t0;
    if (!IsMailboxHandle(h)) {
      std::printf("OpenMailbox failed: %s\n", ResultText(static_cast<int32_t>(h)));
      return 1;
    }
    if (round == 0) {  // later rounds reuse the memory the first one freed
      anonBefore = before;
      anonAfter = RssAnonKb();
    }
    bestOpen = std::min(bestOpen, t);
    FolderInfo fi;
    GetFolderProp(h, 0, &fi);
    messages = fi.MessageCount;
    CloseMailbox(h);
  }
  std::printf("OpenMailbox: %.3f s for %d messages; grep -c '^From ': %.3f s (%ld lines)\n", bestOpen, messages,
              bestGrep, grepCount);
  std::printf("  ratio open/grep = %.2f (target <= 2)\n", bestOpen / bestGrep);

  // 2. Index memory: anonymous memory the open added, per message.
  double perMessage = (anonAfter - anonBefore) * 1024.0 / messages;
  std::printf("index memory: %.1f bytes per message (anonymous RSS growth %ld kB); ratio to the 64-byte budget = %.2f\n",
              perMessage, anonAfter - anonBefore, perMessage / 64.0);

  // 3. GetMailProp over every message.
  MailboxHandle h = OpenMailbox(path.c_str());
  MessageInfo mi;
  double t0 = Now();
  int withAttachments = 0;
  for (int32_t m = 0; m < messages; ++m) {
    if (GetMailProp(h, 0, m, &mi) != OMS_OK) {
      std::printf("GetMailProp failed at %d\n", m);
      return 1;
    }
    withAttachments += mi.HasAttachments != 0;
  }
  double props = Now() - t0;
  double rate = messages / props;
  CloseMailbox(h);

  // Peer: GMime's mbox parser building every message of the first 20,000.
  g_mime_init();
  const int peerMessages = std::min(messages, 20000);
  GMimeStream *stream = g_mime_stream_fs_open(path.c_str(), O_RDONLY, 0, nullptr);
  GMimeParser *parser = g_mime_parser_new_with_stream(stream);
  g_mime_parser_set_format(parser, GMIME_FORMAT_MBOX);
  t0 = Now();
  int parsed = 0;
  while (parsed < peerMessages && !g_mime_parser_eos(parser)) {
    GMimeMessage *msg = g_mime_parser_construct_message(parser, nullptr);
    if (!msg) break;
    (void)g_mime_message_get_subject(msg);
    g_object_unref(msg);
    ++parsed;
  }
  double peerRate = parsed / (Now() - t0);
  g_object_unref(parser);
  g_object_unref(stream);

  std::printf("GetMailProp: %.0f messages/s over %d messages (%d with attachments); target 100,000/s, ratio %.2f\n",
              rate, messages, withAttachments, rate / 100000.0);
  std::printf("  GMime mbox parser building each message: %.0f messages/s; ratio ours/GMime = %.2f\n", peerRate,
              rate / peerRate);
  return 0;
}
