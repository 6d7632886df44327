#include <gtest/gtest.h>

#include "commands/catalog/refresh.h"
#include "support/test_context.h"

namespace kestrova {
namespace {

using testing::FakeApp;
using testing::TestContext;

// A built-in list only, with empty texts where the app had nothing to say.
constexpr const char* kBuiltInStatus = R"({
  "availability": "on", "source": "", "manifest": "builtin-2026.11",
  "automatic_checks": false, "remote_builds_offered": false, "catalog_models": 4,
  "last_fetched_at": "", "next_check_at": ""
})";

TEST(CatalogWords, OutcomesAndFailures) {
    struct Line {
        const char* outcome;
        std::optional<std::int64_t> sequence;
        const char* line;
    } lines[] = {
        {"accepted", 43, "Model list updated to catalog 43"},
        {"accepted", std::nullopt, "Model list updated to a newer catalog"},
        {"up_to_date", 42, "Model list is up to date (catalog 42)"},
        {"not_modified", std::nullopt, "Model list is up to date"},
        {"unchanged", 42, "Model list is up to date (catalog 42)"},
        {"rejected", 42, "The catalog was refused; the list in use stays"},
        {"failed", std::nullopt, "The check failed; the list in use stays"},
        {"disabled", std::nullopt, "Model list checks are off"},
        {"postponed", 42, "Check finished: postponed"},
    };
    for (const auto& l : lines) {
        ControlAPI::ControlCatalogRefreshResponse response;
        response.outcome = l.outcome;
        response.sequence = l.sequence;
        EXPECT_EQ(Catalog::outcomeLine(response), l.line) << l.outcome;
    }

    ControlAPI::ControlCatalogRefreshResponse disabled;
    disabled.outcome = "disabled";
    EXPECT_EQ(Catalog::failureMessage(disabled), "The model list was not checked (disabled)");
    disabled.reason = "";
    EXPECT_EQ(Catalog::failureMessage(disabled), "");
    disabled.reason = "checks are switched off";
    EXPECT_EQ(Catalog::failureMessage(disabled), "checks are switched off");
}

std::string refreshReply(const std::string& outcome, const std::string& extra = "") {
    return R"({"outcome": ")" + outcome + "\"" + extra + R"(, "status": )" + kBuiltInStatus + "}";
}

TEST(CatalogRefreshCommand, OutcomesAndExitStatuses) {
    struct Row {
        std::string name;
        int httpStatus;
        std::string body;
        std::vector<std::string> extra;
        int exitCode;
        std::string out, err;
    } rows[] = {
        {"accepted",
         200,
         refreshReply("accepted", R"(, "sequence": 43)"),
         {},
         0,
         "Model list updated to catalog 43\n",
         "Checking for a newer model list...\n"},
        {"quiet",
         200,
         refreshReply("up_to_date", R"(, "sequence": 42)"),
         {"-q"},
         0,
         "Model list is up to date (catalog 42)\n",
         ""},
        {"refused",
         200,
         refreshReply("rejected", R"(, "code": "sig", "reason": "unknown signing key")"),
         {"-q"},
         1,
         "The catalog was refused; the list in use stays\n",
         "error: unknown signing key\n"},
        {"disabled without a reason",
         200,
         refreshReply("disabled"),
         {"-q"},
         1,
         "Model list checks are off\n",
         "error: The model list was not checked (disabled)\n"},
        {"succeeded is case-sensitive",
         200,
         refreshReply("Accepted"),
         {"-q"},
         1,
         "Check finished: Accepted\n",
         "error: The model list was not checked (Accepted)\n"},
        {"undecodable, even with --json",
         200,
         R"({"outcome": "accepted"})",
         {"-q", "--json"},
         1,
         "",
         "error: Could not decode the app's response\n"},
        {"app error",
         503,
         R"({"error": {"message": "Catalog checks are busy"}})",
         {"-q"},
         1,
         "",
         "error: Catalog checks are busy\n"},
    };
    for (const auto& row : rows) {
        FakeApp app;
        app.on("POST", "/control/catalog/refresh").reply(row.httpStatus, row.body);
        TestContext t;
        std::vector<std::string> args{"catalog", "refresh"};
        args.insert(args.end(), row.extra.begin(), row.extra.end());
        auto result = t.run(args, app);
        EXPECT_EQ(result.status, row.exitCode) << row.name;
        EXPECT_EQ(result.out, row.out) << row.name;
        EXPECT_EQ(result.err, row.err) << row.name;
    }
}

TEST(CatalogRefreshCommand, JsonPrintsTheReplyThenFailsWhenTheCheckDid) {
    FakeApp app;
    app.on("POST", "/control/catalog/refresh")
        .reply(200, R"({"outcome": "failed", "reason": "offline", "status": {"availability": "off",
          "source": "s", "manifest": "m", "automatic_checks": false,
          "remote_builds_offered": true, "catalog_models": 0}})");
    TestContext t;
    auto result = t.run({"catalog", "refresh", "--json", "-q"}, app);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out.rfind("{\n  \"outcome\" : \"failed\",\n  \"reason\" : \"offline\",\n", 0),
              0u)
        << result.out;
    EXPECT_EQ(result.err, "error: offline\n");
    ASSERT_EQ(app.requests().size(), 1u);
    EXPECT_EQ(app.requests()[0].raw,
              "POST /control/catalog/refresh HTTP/1.1\r\nHost: localhost\r\nConnection: "
              "close\r\n\r\n");
}

}  // namespace
}  // namespace kestrova
