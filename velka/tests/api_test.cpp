// The C interface as the suite calls it: handles, codes and records.
#include <gtest/gtest.h>

#include <cstring>

#include "velka.h"

TEST(Api, MissingAndUnknownPaths) {
  EXPECT_EQ(OpenMailbox("/nonexistent/velka/box"), static_cast<MailboxHandle>(OMS_FILENOTEXISTS));
  EXPECT_EQ(OpenMailbox(""), static_cast<MailboxHandle>(OMS_FILENOTEXISTS));
  EXPECT_EQ(OpenMailbox(nullptr), static_cast<MailboxHandle>(OMS_FILENOTEXISTS));
}

TEST(Api, BadHandlesAnswerCodesEverywhere) {
  for (MailboxHandle h : {0u, 5u, 3840u, 3841u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
    FolderInfo fi;
    MessageInfo mi;
    AttachInfo ai;
    uint32_t len = 0;
    char buf[4];
    EXPECT_EQ(GetFolderCount(h), -OMS_BADSTORAGEHANDLE) << h;
    EXPECT_EQ(GetFolderProp(h, 0, &fi), OMS_BADSTORAGEHANDLE);
    EXPECT_EQ(GetMailProp(h, 0, 0, &mi), OMS_BADSTORAGEHANDLE);
    EXPECT_EQ(GetMailLength(h, 0, 0, &len), OMS_BADSTORAGEHANDLE);
    EXPECT_EQ(GetMailBodyLength(h, 0, 0, &len), OMS_BADSTORAGEHANDLE);
    EXPECT_EQ(GetMail(h, 0, 0, buf), OMS_BADSTORAGEHANDLE);
    EXPECT_EQ(GetMailBody(h, 0, 0, buf), OMS_BADSTORAGEHANDLE);
    EXPECT_LE(GetAttachCount(h, 0, 0), 0);
    EXPECT_EQ(GetAttachProp(h, 0, 0, 0, &ai), OMS_BADSTORAGEHANDLE);
    EXPECT_EQ(GetAttachLength(h, 0, 0, 1, &len), OMS_BADSTORAGEHANDLE);
    EXPECT_EQ(GetAttach(h, 0, 0, 1, buf), OMS_BADSTORAGEHANDLE);
    EXPECT_EQ(CloseMailbox(h), OMS_BADSTORAGEHANDLE);
  }
}
