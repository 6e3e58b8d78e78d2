// The SQL Server balance check of parameterised statements: straight-line
// transactions, branches, TRY/CATCH pairs, savepoints, nesting, implicit
// transactions, text the reader cannot follow, and the full message.
#include <gtest/gtest.h>

#include "core/sql_parameters_transactions/transactions.hpp"

namespace orvane::sql_parameters {
namespace {

const std::string kNotEnded = "This statement begins a transaction it doesn't always commit or roll back.";
const std::string kNotBegun = "This statement commits or rolls back a transaction it didn't begin.";
const std::string kSomePaths =
    "A BEGIN TRANSACTION, COMMIT or ROLLBACK here runs only on some paths (IF, ELSE, WHILE, GOTO, RETURN, BREAK, "
    "CONTINUE or THROW), so Orvane can't tell that the transaction always ends.";
const std::string kNested =
    "Its transaction statements sit in nested TRY/CATCH blocks, or both inside and outside them, which Orvane "
    "doesn't follow.";
const std::string kCatchCommits = "Its BEGIN CATCH begins or commits a transaction.";
const std::string kCatchNoRollback =
    "Its BEGIN CATCH doesn't start by rolling back the transaction its BEGIN TRY began (ROLLBACK, or IF "
    "@@TRANCOUNT > 0 ROLLBACK).";
const std::string kImplicit = "It sets IMPLICIT_TRANSACTIONS, so its statements open transactions of their own.";

TEST(SqlServerBalance, JudgesEachShapeOfTransaction) {
  struct Case {
    std::string text;
    std::optional<std::string> problem;
  };
  const std::string try_catch_ok =
      "BEGIN TRY BEGIN TRAN; UPDATE t SET a = @a; COMMIT END TRY BEGIN CATCH IF @@TRANCOUNT > 0 ROLLBACK; THROW; END "
      "CATCH";
  const std::vector<Case> cases = {
      {"BEGIN TRAN; UPDATE t SET a = @a WHERE id = @id; COMMIT", std::nullopt},
      {"begin transaction; update t set a = @a; rollback transaction", std::nullopt},
      {"BEGIN TRAN; UPDATE t SET a = @a WHERE id = @id", kNotEnded},
      {"COMMIT", kNotBegun},
      {"UPDATE t SET a = @a; ROLLBACK", kNotBegun},
      {"BEGIN TRAN; BEGIN TRAN; COMMIT", kNotEnded},
      {"BEGIN TRAN; BEGIN TRAN; ROLLBACK", std::nullopt},  // a rollback ends every level
      {"BEGIN DISTRIBUTED TRANSACTION; COMMIT", std::nullopt},
      {"IF @a = 1 BEGIN TRAN UPDATE t SET a = 1 COMMIT", kSomePaths},
      {"BEGIN TRAN; UPDATE t SET a = @a; IF @@TRANCOUNT > 0 ROLLBACK", kSomePaths},
      {"BEGIN TRAN; WHILE @a > 0 SET @a = @a - 1; COMMIT", kSomePaths},
      {try_catch_ok, std::nullopt},
      {"BEGIN TRY BEGIN TRAN; UPDATE t SET a = @a; COMMIT END TRY BEGIN CATCH SELECT 1; IF XACT_STATE() <> 0 "
       "ROLLBACK; THROW; END CATCH",
       std::nullopt},
      {"BEGIN TRY BEGIN TRAN; COMMIT END TRY BEGIN CATCH IF XACT_STATE ( ) != 0 ROLLBACK END CATCH", std::nullopt},
      {"BEGIN TRY BEGIN TRAN; COMMIT END TRY BEGIN CATCH COMMIT END CATCH", kCatchCommits},
      {"BEGIN TRY BEGIN TRAN; COMMIT END TRY BEGIN CATCH THROW; END CATCH", kCatchNoRollback},
      {"BEGIN TRY BEGIN TRAN; COMMIT END TRY", kCatchNoRollback},
      {"BEGIN TRY BEGIN TRAN; IF @a = 1 THROW 50000, 'x', 1; COMMIT END TRY BEGIN CATCH ROLLBACK END CATCH", kSomePaths},
      {"BEGIN TRY BEGIN TRAN; THROW 50000, 'x', 1; COMMIT END TRY BEGIN CATCH ROLLBACK END CATCH", std::nullopt},
      {"BEGIN TRY BEGIN TRAN; END TRY BEGIN CATCH ROLLBACK END CATCH", kNotEnded},
      {"BEGIN TRAN; SAVE TRAN s1; UPDATE t SET a = @a; ROLLBACK TRAN s1; COMMIT", std::nullopt},
      {"BEGIN TRAN @name; SAVE TRAN s1; ROLLBACK TRAN s1; COMMIT", kNotBegun},
      {"BEGIN TRAN s1; SAVE TRAN s1; ROLLBACK TRAN s1; COMMIT", kNotBegun},
      {"BEGIN TRAN; COMMIT; BEGIN TRY BEGIN TRAN; COMMIT END TRY BEGIN CATCH ROLLBACK END CATCH", kNested},
      {"BEGIN TRY BEGIN TRY BEGIN TRAN; COMMIT END TRY BEGIN CATCH ROLLBACK END CATCH END TRY BEGIN CATCH ROLLBACK "
       "END CATCH",
       kNested},
      // A CATCH without a TRY records nothing (SQL Server refuses it anyway).
      {"BEGIN CATCH ROLLBACK END CATCH", std::nullopt},
      {"BEGIN TRY SELECT @a END TRY BEGIN CATCH SELECT 1 END CATCH", std::nullopt},
      {"SET IMPLICIT_TRANSACTIONS ON; SELECT @a", kImplicit},
      {"SELECT 'BEGIN TRAN', [COMMIT], \"ROLLBACK\" -- BEGIN TRAN\n /* COMMIT /* nested */ COMMIT */ FROM t WHERE a = @a",
       std::nullopt},
      // Text the reader cannot follow ends the scan; what was found counts.
      {"BEGIN TRAN; SELECT 'unterminated COMMIT", kNotEnded},
      {"BEGIN TRAN; /* unterminated COMMIT", kNotEnded},
      {"", std::nullopt},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.text);
    EXPECT_EQ(transactions::reason(test.text), test.problem);
  }
}

PreparedSqlInternalStatement statement_with(std::string text, bool placeholder) {
  PreparedSqlInternalStatement statement;
  statement.text = std::move(text);
  if (placeholder) statement.placeholders.push_back(Placeholder{std::nullopt, "@a", "@a", std::nullopt, 0, 0, false});
  return statement;
}

TEST(SqlServerBalance, ExplainsTheFirstParameterisedStatementThatDoesNotBalance) {
  EXPECT_EQ(sqlserver_parameter_problem({statement_with("COMMIT", false), statement_with("SELECT @a", true)}),
            std::nullopt)
      << "statements without placeholders are passed over";
  const auto problem = sqlserver_parameter_problem(
      {statement_with("SELECT @a", true), statement_with("BEGIN TRAN; SELECT @a", true), statement_with("COMMIT", true)});
  ASSERT_TRUE(problem.has_value());
  EXPECT_EQ(*problem,
            "SQL Server runs a statement with query parameters through sp_executesql, which fails (error 266) when the "
            "statement ends with more or fewer open transactions than it started with, leaving its transaction open "
            "or a COMMIT already done. " +
                kNotEnded +
                " Run the transaction statements on their own (select them, or end the batch with GO), or write BEGIN "
                "TRANSACTION \xE2\x80\xA6 COMMIT in straight-line code, or inside BEGIN TRY with ROLLBACK first in "
                "BEGIN CATCH.");
}

}  // namespace
}  // namespace orvane::sql_parameters
