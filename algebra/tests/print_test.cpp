/*
 * Compares the text of the print functions with the expected bytes. Functions that write to stdout
 * are run under the test library's capture, and those that take a FILE * write to a stream in
 * memory. Spacing, brackets, number format and element order are all part of what is fixed here.
 */
#include <cstdio>
#include <cstdlib>
#include <string>

#include "algebra/tests/near.h"

namespace {

std::string fileText(void (*write)(FILE *)) {
  char *buf = nullptr;
  size_t len = 0;
  FILE *f = open_memstream(&buf, &len);
  write(f);
  // The buffer pointer and length are only dependable after a flush or close, so closing has to
  // come before the string is built. The buffer then belongs to the caller, hence the free.
  fclose(f);
  std::string s(buf, len);
  free(buf);
  return s;
}

TEST(Printouts, ExactBytes) {
  Matrix m = matMake(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  struct Case {
    const char *name;
    void (*print)();
    const char *want;
  };
  // The table holds plain function pointers, which only lambdas without captures convert to. A
  // static can be used inside them without being captured.
  static Matrix sm;
  sm = m;
  const Case cases[] = {
      {"vecPrint", [] { vecPrint("v", vecMake(1, -2.5, 1.0 / 3, 1)); },
       "v, [1.0000,-2.5000,0.3333,1.0000]\n"},
      {"matPrint", [] { matPrint("M", sm); },
       "M\n |0.0000 1.0000 2.0000 3.0000|\n |4.0000 5.0000 6.0000 7.0000|\n"
       " |8.0000 9.0000 10.0000 11.0000|\n |12.0000 13.0000 14.0000 15.0000|\n"},
      {"matPrint translation in last column", [] { matPrint("T", matTranslation(1, 2, 3)); },
       "T\n |1.0000 0.0000 0.0000 1.0000|\n |0.0000 1.0000 0.0000 2.0000|\n"
       " |0.0000 0.0000 1.0000 3.0000|\n |0.0000 0.0000 0.0000 1.0000|\n"},
      {"quatPrint puts w last", [] { quatPrint("q", quatMake(1, 2, 3, 4)); }, "q, [2,3,4,1]\n"},
      {"quatPrint %g", [] { quatPrint("r", quatMake(0.5, 1e-7, -0.25, 100000)); }, "r, [1e-07,-0.25,100000,0.5]\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStdout();
    c.print();
    fflush(stdout);
    EXPECT_EQ(c.want, testing::internal::GetCapturedStdout());
  }
}

TEST(Printouts, FileStreams) {
  // Four decimals round -3.14159265 to -3.1416.
  EXPECT_EQ("p\n 1.0000 2.0000 -3.1416 0.0000\n",
            fileText([](FILE *f) { vecFilePrint(f, "p", vecMake(1, 2, -3.14159265, 0)); }));
  EXPECT_EQ("S\n 2.0000 0.0000 0.0000 0.0000\n 0.0000 3.0000 0.0000 0.0000\n"
            " 0.0000 0.0000 4.0000 0.0000\n 0.0000 0.0000 0.0000 1.0000\n",
            fileText([](FILE *f) { matFilePrint(f, "S", matScaling(2, 3, 4)); }));
}

}  // namespace
