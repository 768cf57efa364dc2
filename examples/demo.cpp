#include <qeldiag/qeldiag.h>

#include <cstdio>

int main() { std::puts(FindErrSym(QEL_OK)->english); }
