/* hello.c: a C host of Tavro. It logs one message of each kind into
 * Log\hello.log beside the program and prints every line that reaches the
 * file on the console as well, through the callback. */
#include <Tavro.h>
#include <stdio.h>
#include <string.h>

/* Runs on the logger's worker thread, once for each message that passed. */
static void CALLBACK OnLine(const TavroCallbackData* line, UINT_PTR user1, UINT_PTR user2)
{
    (void)user1; /* the two words of TavroCallbackInfo, unused here */
    (void)user2;
    fputs(line->text, stdout); /* the rendered text, CR LF line ends */
}

int main(void)
{
    ITavro* log = Tavro_CreateObject();
    TavroOpenParams p;
    TavroCallbackInfo cb = {OnLine, 0, 0};
    const char request[] = "GET / HTTP/1.1\r\n";
    int total = 4096; /* the size of the whole transfer these bytes are a part of */

    if (!log)
        return 1;
    memset(&p, 0, sizeof p);
    p.size = sizeof p;
    memcpy(p.module, "HELLO", sizeof "HELLO"); /* at most 11 characters */
    p.level = TAVRO_LEVEL_DATA;                /* levels 0 to 4 pass, 5 does not */
    p.backTrace = 1;                           /* at level 1: keep what is turned away */
    p.fileOutput = 1;
    memcpy(p.logPath, L"hello.log", sizeof L"hello.log"); /* Log\hello.log beside the program */
    p.fileFlags = 0;                                      /* a new file at each Open */
    p.sizeLimitMiB = 64;                                  /* hello_1.log, ... after 64 MiB */

    Tavro_SetCallBack(log, &cb); /* optional */
    if (!Tavro_Open(log, &p))
    {
        Tavro_FreeObject(log);
        return 2;
    }
    Tavro_LogRawStrA(log, TAVRO_LEVEL_INFORMATION, "hello from Tavro");
    Tavro_LogRawStrW(log, TAVRO_LEVEL_WARNING, L"wide text, in the ANSI code page in the file");
    Tavro_LogFmtStrA(log, TAVRO_LEVEL_ERROR, "open failed: %d", 5);
    Tavro_LogBufData(log, TAVRO_LEVEL_DATA, request, sizeof request - 1, TAVRO_DIR_OUT, &total);
    Tavro_LogRawStrA(log, TAVRO_LEVEL_VERBOSE, "above the level: not written");
    Tavro_Close(log, 0); /* 0 delivers what is queued first, 1 discards it */
    Tavro_FreeObject(log);
    return 0;
}
