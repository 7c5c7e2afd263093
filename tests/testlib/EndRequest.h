#ifndef TOLVANE_TEST_ENDREQUEST_H
#define TOLVANE_TEST_ENDREQUEST_H

class QProcess;

// Asks a started program to end as the system would: SIGTERM on POSIX; on
// Windows the end of the logon session told to its windows (a tray program
// closes its window into the tray rather than end on WM_CLOSE). Returns once
// it has asked (on Windows within 10 seconds, while a program that is still
// starting makes its own window); the program ends by itself.
void requestEnd(QProcess &process);

#endif
