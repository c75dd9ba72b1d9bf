// num: the one reader of numbers typed on a command line, shared by lumistrip and lumisim.
//
// Functions:
//   numParse  a whole text as one number, strictly
#ifndef SCANNER_NUM_H
#define SCANNER_NUM_H

// An optional sign and digits, and unless whole, a fraction and an exponent. Nothing else,
// before or after: no spaces, no hex, no inf or nan, no 1.9 where a whole number is asked
// for. Gives 1 and *out (finite), or 0 with *out untouched.
int numParse(const char *text, int whole, double *out);

#endif
