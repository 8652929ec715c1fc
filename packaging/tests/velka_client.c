/* A program of someone else's: built against an installed libvelka with
 * pkg-config, it prints the library file it runs with and what it reads. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <velka.h>

int main(int argc, char **argv) {
  if (argc != 2) return 2;
  Dl_info info;
  if (!dladdr((void *)&OpenMailbox, &info) || !info.dli_fname) return 3;
  printf("library %s\n", info.dli_fname);
  MailboxHandle h = OpenMailbox(argv[1]);
  if (!IsMailboxHandle(h)) {
    printf("open failed: %s\n", ResultText((int32_t)h));
    return 1;
  }
  int32_t folders = GetFolderCount(h);
  for (int32_t f = 0; f < folders; ++f) {
    FolderInfo fi;
    if (GetFolderProp(h, f, &fi) != OMS_OK) return 1;
    printf("folder %s: %d message(s)\n", fi.FolderName, (int)fi.MessageCount);
    for (int32_t m = 0; m < fi.MessageCount; ++m) {
      MessageInfo mi;
      if (GetMailProp(h, f, m, &mi) != OMS_OK) return 1;
      printf("message %s <%s>: %s\n", mi.FromName, mi.FromAddress, mi.Subject);
    }
  }
  CloseMailbox(h);
  return 0;
}
