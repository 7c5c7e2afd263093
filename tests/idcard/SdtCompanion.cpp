// The companion of OriginSdtApi.cpp's reader library. Its answer, 7, is one no
// other reader library of the tests gives.
extern "C" int companionAnswer(void)
{
    return 7;
}
