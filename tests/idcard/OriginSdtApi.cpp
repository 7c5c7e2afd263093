// A reader library that, like some makers' libraries, leaves its work to a
// companion library beside it, found through its run path "$ORIGIN".
#include "idcard/SdtApiCall.h"

extern "C" int companionAnswer(void);

extern "C" {

int SDTAPI_CALL InitComm(int)
{
    return companionAnswer();
}

int SDTAPI_CALL Authenticate(void)
{
    return companionAnswer();
}

int SDTAPI_CALL ReadBaseMsgPhoto(unsigned char *, int *length, char *)
{
    *length = 0;
    return 0;
}

int SDTAPI_CALL CloseComm(void)
{
    return companionAnswer();
}
}
