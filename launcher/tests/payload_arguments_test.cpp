#include "korvel/payload_run.hpp"

#include <gtest/gtest.h>

namespace {

using Args = std::vector<std::string>;

TEST(InvocationToken, Table) {
  struct Case {
    const char* name;
    std::optional<std::string> token;
  };
  const Case cases[] = {
      {"Korvel_installer_abc123.lin", "abc123"},
      {"./Korvel_installer_abc123.lin", "abc123"},
      {"Korvel_installer_x.lin", "x"},
      {"Korvel_installer_.lin", std::nullopt},
      {"Korvel.lin_installer_abc", std::nullopt},
      {"Korvel_installer_abc", std::nullopt},
      {"Korvel_abc.lin", std::nullopt},
      {"Korvel", std::nullopt},
      {"", std::nullopt},
      {"a_installer_b_installer_tok.lin", "tok"},
      {"a_installer_one.lin.two.lin", "one.lin.two"},
      {"a_installer_tok.lin (1).download", "tok"},
      {"a_installer_tok.linux", "tok"},
      {"/home/u/Down_installer_loads/Korvel.lin", "loads/Korvel"},
      {"Korvel_installer_a b 'c' $d.lin", "a b 'c' $d"},
      {"_installer_.lin_installer_z.lin", "z"},
      {"x_installer_.linq.lin", ".linq"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(invocationToken(c.name), c.token);
  }
}

TEST(PayloadArguments, OwnArgumentsWinOverTheToken) {
  const char* argv[] = {"Korvel_installer_tok.lin", "", "a b", "-st", nullptr};
  EXPECT_EQ(payloadArguments(2, argv), Args({""}));
  EXPECT_EQ(payloadArguments(4, argv), Args({"", "a b", "-st"}));
}

TEST(PayloadArguments, TokenOnlyWithoutArguments) {
  const char* withToken[] = {"/dl/Korvel_installer_tok.lin", nullptr};
  EXPECT_EQ(payloadArguments(1, withToken), Args({"-st", "tok"}));
  const char* withoutToken[] = {"/dl/Korvel.lin", nullptr};
  EXPECT_EQ(payloadArguments(1, withoutToken), Args());
  const char* none[] = {nullptr};
  EXPECT_EQ(payloadArguments(0, none), Args());
}

}  // namespace
