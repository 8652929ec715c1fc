/*
 * Maps each OMS_* result code to a fixed English sentence that ends with the code's name in
 * parentheses. The strings are literals with static storage, so the returned pointer stays valid
 * for the whole run and must not be freed. Any value that is not listed gets "Unknown Error Code".
 */
#include "velka.h"

// extern "C" keeps the name unmangled, so callers outside C++ can find it.
extern "C" VELKA_API const char *ResultText(int32_t code) {
  switch (code) {
    // The text for OMS_OK also covers a bad handle, so the text alone cannot tell the two apart.
    case OMS_OK: return "Operation OK or bad handle (OMS_OK).";
    case OMS_UNDEFINEDSTORAGEFILE: return "Undefined Mailbox type or file (OMS_UNDEFINEDSTORAGEFILE).";
    case OMS_FILENOTEXISTS: return "Mailbox file not exists (OMS_FILENOTEXISTS).";
    case OMS_MAPINOTINITIALIZE: return "MS Outlook interface not initialized (OMS_MAPINOTINITIALIZE).";
    case OMS_MAPINOTOPENSTORAGE: return "MS Outlook interface cannot open selected file (OMS_MAPINOTOPENSTORAGE).";
    case OMS_NOT: return "Cannot close Mailbox handle or cannot disconnect interface (OMS_NOT).";
    case OMS_NOFOLDERS: return "No folders inside selected Mailbox (OMS_NOFOLDERS).";
    case OMS_NOCURRENTSESSIONCLOSED: return "No current session closed or no Mailbox closed (OMS_NOCURRENTSESSIONCLOSED).";
    case OMS_BADSTORAGEHANDLE: return "Bad Mailbox handle (OMS_BADSTORAGEHANDLE).";
    case OMS_FOLDERNOTFOUND: return "Folder with selected name not found in selected Mailbox (OMS_FOLDERNOTFOUND).";
    case OMS_BADMESSAGE: return "Bad message. Message is corrupt inside Mailbox or not valid message index (OMS_BADMESSAGE).";
    case OMS_NOPROFILEOPEN: return "MS Outlook cannot open profile associate with selected Mailbox, interface problem (OMS_NOPROFILEOPEN).";
    case OMS_CANSAVEMESSAGETOFILE: return "Cannot save selected message to file, disk access or file name problem (OMS_CANSAVEMESSAGETOFILE).";
    case OMS_NOATTACH: return "No attach file(s) in selected message (OMS_NOATTACH).";
    case OMS_INVALIDSTORAGEVERSION: return "Invalid Mailbox version (OMS_INVALIDSTORAGEVERSION).";
    case OMS_MEMORYALLOCATIONERROR: return "Memory rellocation error. (OMS_MEMORYALLOCATIONERROR).";
    case OMS_WRITEACCESSDENIDE: return "Mailbox cannot be write accessible. (OMS_WRITEACCESSDENIDE).";
    case OMS_MAPI_W_PARTIAL_COMPLETION:
      return "The call succeeded, but not all of the messages were successfully deleted. When this warning is "
             "returned, the call should be handled as successful. (OMS_MAPI_W_PARTIAL_COMPLETION).";
    case OMS_NOHEADERFIELD: return "No header field of that name in the message (OMS_NOHEADERFIELD).";
    // OMS_NOERROR has a case of its own, so its value must differ from every other listed code;
    // duplicate case labels would not compile.
    case OMS_NOERROR: return "No Error (OMS_NOERROR).";
    default: return "Unknown Error Code";
  }
}
