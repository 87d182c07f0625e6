/* A shared library that exports none of the board entry points. */
int NotABoardFunction(void) { return 42; }
