#include <gtest/gtest.h>

#include <string>

#include "base/status.h"

TEST(Status, FailureCarriesItsMessageAndContextComesFirst) {
  EXPECT_TRUE(statusOk().ok);
  EXPECT_EQ(statusOk().message, "");
  const Status s = statusFail("field \"%s\": %d is not a rotation", "cameras[1].R", 3);
  EXPECT_FALSE(s.ok);
  EXPECT_EQ(s.message, "field \"cameras[1].R\": 3 is not a rotation");
  EXPECT_EQ(statusWhy(s, "rig file \"a.json\": ").message,
            "rig file \"a.json\": field \"cameras[1].R\": 3 is not a rotation");
  // Success stays success, without a message, whatever the context.
  EXPECT_TRUE(statusWhy(statusOk(), "x: ").ok);
  EXPECT_EQ(statusWhy(statusOk(), "x: ").message, "");
  // A message longer than any fixed buffer is kept whole.
  EXPECT_EQ(statusFail("%s", std::string(10000, 'a').c_str()).message.size(), 10000u);
}
