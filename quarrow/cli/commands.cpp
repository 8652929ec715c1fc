/*
 * Holds the dispatch table of quarrow-cli: each row pairs a sub-command name with its handler, the
 * argument text shown as its usage and one line for the command list.
 */
#include "cli.h"

namespace quarrow::cli {

const std::vector<Command> &Commands() {
  // A function-local static, built once on first call (initialisation is thread-safe since C++11);
  // the returned reference stays valid for the life of the program. The imap usage spans two
  // lines, and its second starts with spaces so the alternative forms line up.
  static const std::vector<Command> commands = {
      {"extract", ExtractCommand,
       "[--filters FILE] [--no-filters] [--no-header] [--no-body] [--source] [--csv] [--catalog] [MAILBOX...]",
       "addresses from the headers and bodies of mailboxes"},
      {"scan", ScanCommand, "[--filters FILE] [--no-filters] [--source] [--csv] [FILE...]",
       "addresses from text or HTML files (standard input when none)"},
      {"backup", BackupCommand,
       "--type source|attach|text|html [--zip] [--no-date] [--rfc|--no-rfc] --to DIR [--catalog] [MAILBOX...]",
       "messages, attachments or bodies of mailboxes into files under DIR"},
      {"folders", FoldersCommand, "", "where the settings, the catalog and temporary files are kept"},
      {"web", WebCommand,
       "[--engines 1,2,3] [--host H]... [--hosts-file FILE] [--pages N] [--filters FILE|--no-filters] [--source] [--csv]",
       "addresses from search engine result pages for mail hosts"},
      {"imap", ImapCommand,
       "add NAME --host HOST [--port N] --user USER [--security tls|starttls|insecure] [--password-file FILE] "
       "[--trust-fingerprint SHA256:HEX] [--to DIR] [--folders MASKS] [--skip-folders MASKS]\n"
       "                 | list | sync [--password-file FILE] [NAME...] | remove NAME",
       "IMAP accounts mirrored one way into local Maildirs (password: QUARROW_IMAP_PASSWORD, a file, or the terminal)"},
  };
  return commands;
}

}  // namespace quarrow::cli
