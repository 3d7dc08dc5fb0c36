// Arithmetic on signed decimal strings, used for stream offsets and sizes that are
// kept and written as text. Operands must be shorter than 20 characters (sign
// included); results need fields of 23 characters. An operand over the limit gives
// a fixed "Overflow in ..." text in place of the number.
#pragma once

extern "C" {

// cpC = A + B.
char* szSTR_ADD(const char* cpA, const char* cpB, char* cpC);
// cpC = A - B.
char* szSTR_SUB(const char* cpA, const char* cpB, char* cpC);
// -1, 0 or 1: signs first, then the longer text, then byte order.
int iSTR_CMP(const char* cpA, const char* cpB);
// cpC = A * B by repeated addition; A is meant to be small and non-negative.
char* szSTR_MUL(const char* cpA, const char* cpB, char* cpC);
// cpC = A / B (as many digits as A), cpR = A mod B.
char* szSTR_DIV(const char* cpA, const char* cpB, char* cpC, char* cpR);
// A += i_to_add / A -= i_to_sub, in place.
char* szSTR_INC(char* cpA, int i_to_add);
char* szSTR_DEC(char* cpA, int i_to_sub);
char* itoa(int n, char* s);
char* reverse(char* s);
void remove_leading_zeros(char* c_large_integer);
// Reverses a string of fewer than 20 bytes; with iZeroFlg pads it with '0' to 19 characters.
int iSTR_TURN(char* cpString, int iZeroFlg);

}  // extern "C"
