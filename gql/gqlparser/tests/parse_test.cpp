/*
 * Runs query texts through Parse and DesugarParts and compares the printed tree, or the failure
 * text, with an exact string. Most tests are tables of rows that Check hands one by one to
 * Outcome, which does the whole parse, lower and print sequence with a fresh counter, so rows do
 * not affect each other's generated names. Because the printout is taken after desugaring, a row
 * about syntax also shows conditions that were moved out of patterns. The later tests build their
 * texts in code and cover the lifetime of the tree, reuse of the parser on one thread, and the
 * limits on nesting and size.
 */
#include <gtest/gtest.h>

#include "base/format/format.h"
#include "gql/gqlparser/gqlparser.h"
#include "gql/gqlparser/tests/tree_printer.h"

namespace gql::gqlparser {
namespace {

// The desugared tree as an S-expression, "error <offset>: <message>" for a
// parse failure, or "unsupported: <message>" for a desugaring failure.
std::string Outcome(std::string_view text) {
  // The tree is held in this local until it has been printed; the returned string is a copy of its
  // own.
  base::Result<ast::Query> query = Parse(text);
  if (!query.ok()) {
    const Error* e = base::As<Error>(query.error());
    // A distinct text rather than a crash: no row expects it, so a parser error that lacks its
    // record fails the comparison and shows its message.
    if (e == nullptr) return "error without a record: " + query.error().Message();
    // Callers that read just the generic message must still see the offset, so the two forms of
    // the error are tied together here for each failing row. The check is non-fatal, and the row's
    // own comparison still runs.
    EXPECT_EQ(query.error().Message(), base::Sprintf("at offset %d: %s", e->pos, e->msg));
    return base::Sprintf("error %d: %s", e->pos, e->msg);
  }
  // Generated names start again at 0 for each call, which is why expected trees can spell out
  // __ip0` and __ip1` whatever rows come before them.
  uint64_t counter = 0;
  base::Result<void> lowered = DesugarParts(*query, counter);
  // Desugaring errors carry no offset, so the prefix is what tells them apart from parse errors.
  // The partly rewritten tree is dropped without being printed.
  if (!lowered.ok()) return "unsupported: " + lowered.error().Message();
  return testing::Print(*query);
}

// Both members are views. The tables fill them from string literals, which live for the whole
// program; a row built from a temporary string would dangle.
struct Case {
  std::string_view in, want;
};

// The braces of each call form a list that lives until the call returns, so iterating by reference
// is enough.
void Check(std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    // Names the query in a failure message, including failures raised inside Outcome, since the
    // rows of a table all fail at the same source line.
    SCOPED_TRACE(c.in);
    // A non-fatal check, so one wrong row does not hide the results of the rows after it.
    EXPECT_EQ(Outcome(c.in), c.want);
  }
}

// Covers where one token ends and the next begins. In [1..3] the digit must not swallow a dot: the
// 1 is a whole number and ".." is a token at offset 9, which a list rejects and an index accepts
// as a slice. Likewise "1." is a number followed by a property access with no key, and "1e" is the
// number 1 followed by the name e.
TEST(Parse, LexicalEdges) {
  // Lexical errors point at the character that caused them: '\x' fails at 8, the backslash, not at
  // the opening quote at 7, while an unclosed comment is reported where it opens. A character that
  // starts no token, such as ";", gives "unexpected character"; "!" is a token, so after an
  // expression it is "unexpected trailing input". The euro sign is reported by its first byte
  // alone, 0xE2, shown as "â", yet letters outside ASCII are accepted in names.
  Check({
      {"RETURN [1..3]", "error 9: expected ']' closing a list, found \"..\""},
      {"RETURN x[1..3]", "(part (return (item (slice x 1 3))))"},
      {"RETURN 1.", "error 9: expected a property key, found \"\""},
      {"RETURN 1e", "error 8: unexpected trailing input \"e\""},
      {"RETURN 1.5, 2e10, 3E-2", "(part (return (item f:1.5) (item f:2e+10) (item f:0.03)))"},
      {"RETURN a <> b", "(part (return (item (<> a b))))"},
      {"RETURN a != b", "error 9: unexpected trailing input \"!\""},
      {"RETURN 'it''s'", "(part (return (item \"it's\")))"},
      {"RETURN \"a\\\"b\"", "(part (return (item \"a\\\"b\")))"},
      {"RETURN '\\x'", "error 8: unknown string escape \\x"},
      {"RETURN $ ", "error 7: empty parameter name after '$'"},
      {"RETURN $p, $1", "(part (return (item $p) (item $1)))"},
      {"RETURN x€", "error 8: unexpected character \"â\""},
      {"RETURN 1;", "error 8: unexpected character \";\""},
      {"// comment\nRETURN /* inline */ 1 // tail", "(part (return (item 1)))"},
      {"RETURN /* open", "error 7: unterminated block comment"},
      {"RETURN `my var`", "(part (return (item my var)))"},
      {"RETURN größe", "(part (return (item größe)))"},
      {"", "error 0: expected a statement, found \"\""},
  });
}

// Several statements have no node of their own and are printed as a projection: LET becomes "with
// *" plus its bindings, FILTER becomes "with *" and a where, a free-standing ORDER BY becomes
// "with *" with order, skip and limit, and RETURN followed by NEXT becomes a "with" inside the
// same part. Set operators, by contrast, start a new part, and bare UNION means the same as UNION
// DISTINCT.
TEST(Parse, Statements) {
  // Backticks do not take away a word's keyword meaning: `match` still starts a MATCH. Skip comes
  // before limit, so in "LIMIT 3 SKIP 2" the SKIP at 17 is left over as trailing input. Counts are
  // unsigned 64-bit numbers: 18446744073709551615 is kept and a larger one is refused at its own
  // offset. A repeated star collapses into one. EXCEPT has no ALL form, so ALL is read as the
  // start of the next statement and rejected there.
  Check({
      {"RETURN 1", "(part (return (item 1)))"},
      {"MATCH (n)", "error 9: expected a statement, found \"\""},
      {"match (n) return n", "(part (match (n)) (return (item n)))"},
      {"`match` (n) RETURN n", "(part (match (n)) (return (item n)))"},
      {"Delete n", "error 0: DELETE is not supported: this is a read-only engine"},
      {"MATCH (n) SET n.x = 1 RETURN n",
       "error 10: SET is not supported: this is a read-only engine"},
      {"create (n)", "error 0: CREATE is not supported: this is a read-only engine"},
      {"MATCH (n) WITH n RETURN n",
       "error 10: WITH is not GQL: use RETURN ... NEXT (projection boundary), LET (bindings), or "
       "FILTER (predicate)"},
      {"UNWIND [1] AS x RETURN x", "error 0: UNWIND is not GQL: use FOR x IN <list>"},
      {"SELECT 1",
       "error 0: expected a statement (MATCH, FILTER, LET, FOR, CALL, ORDER BY, RETURN), found "
       "\"SELECT\""},
      {"MATCH (n) RETURN n NEXT MATCH (n)-->(m) RETURN m",
       "(part (match (n)) (with (item n)) (match (n)-[]->(m)) (return (item m)))"},
      {"NEXT RETURN 1", "(part (return (item 1)))"},
      {"LET a = 1, b = a + 1 RETURN b",
       "(part (with * (item 1 AS a) (item (+ a 1) AS b)) (return (item b)))"},
      {"LET a 1 RETURN a", "error 6: expected '=', found \"1\""},
      {"LET match = 1 RETURN 1",
       "error 4: reserved word \"match\" cannot be used as a LET binding name"},
      {"FOR x IN [1, 2] RETURN x", "(part (for x (list 1 2)) (return (item x)))"},
      {"FOR x [1] RETURN x", "error 6: expected IN, found \"[\""},
      {"FILTER x > 1 RETURN x", "(part (with *) (where (> x 1)) (return (item x)))"},
      {"FILTER WHERE x > 1 RETURN x",
       "error 7: reserved word \"WHERE\" cannot start an expression"},
      {"MATCH (n) ORDER BY n.name DESC SKIP 2 LIMIT 3 RETURN n",
       "(part (match (n)) (with * (order n.name desc) (skip 2) (limit 3)) (return (item n)))"},
      {"MATCH (n) RETURN n ORDER BY n.a ASC, n.b OFFSET 1",
       "(part (match (n)) (return (item n) (order n.a) (order n.b) (skip 1)))"},
      {"RETURN 1 LIMIT 3 SKIP 2", "error 17: unexpected trailing input \"SKIP\""},
      {"RETURN 1 LIMIT -1", "error 15: expected LIMIT count, found \"-\""},
      {"RETURN 1 SKIP x", "error 14: expected OFFSET count, found \"x\""},
      {"RETURN 1 LIMIT 99999999999999999999", "error 15: bad LIMIT count \"99999999999999999999\""},
      {"RETURN 1 LIMIT 18446744073709551615",
       "(part (return (item 1) (limit 18446744073709551615)))"},
      {"RETURN DISTINCT *, n.name AS name", "(part (return distinct * (item n.name AS name)))"},
      {"RETURN *, *, 1", "(part (return * (item 1)))"},
      {"RETURN 1 AS match", "error 12: reserved word \"match\" cannot be used as an alias"},
      {"RETURN 1 AS", "error 11: expected an alias, found \"\""},
      {"RETURN 1 UNION ALL RETURN 2 EXCEPT RETURN 3",
       "(part (return (item 1))) union-all (part (return (item 2))) except (part (return (item "
       "3)))"},
      {"RETURN 1 UNION RETURN 2 UNION DISTINCT RETURN 3 INTERSECT DISTINCT RETURN 4 EXCEPT "
       "DISTINCT RETURN 5",
       "(part (return (item 1))) union (part (return (item 2))) union (part (return (item 3))) "
       "intersect (part (return (item 4))) except (part (return (item 5)))"},
      {"RETURN 1 EXCEPT ALL RETURN 2",
       "error 16: expected a statement (MATCH, FILTER, LET, FOR, CALL, ORDER BY, RETURN), found "
       "\"ALL\""},
      {"EXPLAIN MATCH (n) RETURN n", "explain (part (match (n)) (return (item n)))"},
      {"profile RETURN 1", "profile (part (return (item 1)))"},
      {"RETURN 1 RETURN 2", "error 9: unexpected trailing input \"RETURN\""},
      {"RETURN 1 )", "error 9: unexpected trailing input \")\""},
  });
}

// A plain MATCH prints its predicate as a separate where after the match. With a path variable or
// a search, the predicate is printed inside the path or shortest clause, next to the cost. TRAIL
// is the default mode and leaves no trace in the tree, so it may stand before ANY SHORTEST,
// whereas ACYCLIC there is an error.
TEST(Parse, MatchForms) {
  // A numeric cost is stored as a float, sign included: COST 2 prints f:2 and COST -2.5 prints
  // f:-2.5, while a.w + 1.5 stays an expression. COST without a search is reported at the COST
  // word, offset 20, after the pattern has been read. The clash of ACYCLIC with ALL SHORTEST is
  // reported at 31, the token after SHORTEST, not at the mode. The messages about shortestPath
  // repeat the name as the query spells it, though it is matched in any case.
  Check({
      {"MATCH p = ANY SHORTEST (a)-->(b) COST 2 RETURN p",
       "(part (shortest p any (a)-[]->(b) (cost f:2)) (return (item p)))"},
      {"MATCH p = ALL SHORTEST (a)-->(b) COST a.w + 1.5 WHERE a.x RETURN p",
       "(part (shortest p all (a)-[]->(b) (cost (+ a.w f:1.5)) (where a.x)) (return (item p)))"},
      {"MATCH p = ANY SHORTEST (a)-->(b) COST -2.5 RETURN p",
       "(part (shortest p any (a)-[]->(b) (cost f:-2.5)) (return (item p)))"},
      {"OPTIONAL MATCH p = TRAIL ANY SHORTEST (a)-->(b) RETURN p",
       "(part (shortest p any optional (a)-[]->(b)) (return (item p)))"},
      {"MATCH p = (a)-->(b) COST 2 RETURN p",
       "error 20: COST applies only to a path search: MATCH p = ANY SHORTEST <pattern> COST "
       "<expr>"},
      {"MATCH p = ACYCLIC ALL SHORTEST (a)-->(b) RETURN p",
       "error 31: a path mode does not combine with ANY/ALL SHORTEST (the search normalizes the "
       "mode away)"},
      {"MATCH p = SHORTEST (a)-->(b) RETURN p",
       "error 10: bare SHORTEST is not supported: use ANY SHORTEST or ALL SHORTEST"},
      {"MATCH p = shortestPath((a)-->(b)) RETURN p",
       "error 10: shortestPath(...) is not GQL: write MATCH p = ANY SHORTEST / ALL SHORTEST "
       "<pattern> [COST <expr>]"},
      {"MATCH p = ALLSHORTESTPATHS((a)-->(b)) RETURN p",
       "error 10: ALLSHORTESTPATHS(...) is not GQL: write MATCH p = ANY SHORTEST / ALL SHORTEST "
       "<pattern> [COST <expr>]"},
      {"MATCH p = ACYCLIC (a)-->(b) WHERE a.x RETURN p",
       "(part (path p acyclic (a)-[]->(b) (where a.x)) (return (item p)))"},
      {"MATCH REPEATABLE ELEMENTS p = (a) RETURN p", "(part (path p (a)) (return (item p)))"},
      {"MATCH SIMPLE (a) RETURN a",
       "error 6: the SIMPLE path mode is not supported (TRAIL and ACYCLIC are)"},
      {"MATCH WALK (a) RETURN a",
       "error 6: the WALK path mode is not supported: traversal is TRAIL (no repeated "
       "relationship)"},
      {"MATCH REPEATABLE ELEMENTS ACYCLIC (a)-->(b), (c) WHERE a <> c RETURN a",
       "(part (match acyclic repeatable (a)-[]->(b) (c)) (where (<> a c)) (return (item a)))"},
      {"MATCH DIFFERENT EDGES TRAIL (a) RETURN a", "(part (match (a)) (return (item a)))"},
      {"MATCH REPEATABLE (a) RETURN a",
       "error 6: expected '(' starting a node pattern, found \"REPEATABLE\""},
      {"OPTIONAL MATCH (a) RETURN a", "(part (match optional (a)) (return (item a)))"},
      {"OPTIONAL (a) RETURN a", "error 9: expected MATCH, found \"(\""},
      {"MATCH p = RETURN p", "error 10: expected '(' starting a node pattern, found \"RETURN\""},
  });
}

// CALL has two forms, told apart by what follows: braces, with or without a parenthesised variable
// list, make a subquery, and a dotted name makes a procedure call. Imported variables are carried
// in twice, as the list on the clause and as a leading "with" in each part of the body.
TEST(Parse, CallForms) {
  // With UNION ALL in the body, both arms must start with (with (item x)), since each arm is a
  // part with its own scope. An empty list and no list give the same tree, with neither imports
  // nor a leading "with". EXCEPT does not continue a subquery body, so the parser asks for '}' at
  // 16. For a procedure, the argument parentheses and YIELD are both required, and a trailing
  // comma is allowed in the import and argument lists.
  Check({
      {"CALL (x, y) { MATCH (n) RETURN n } RETURN x",
       "(part (call-subquery (imports x y) (part (with (item x) (item y)) (match (n)) (return "
       "(item n)))) (return (item x)))"},
      {"CALL (x,) { RETURN 1 UNION ALL RETURN 2 } RETURN x",
       "(part (call-subquery (imports x) (part (with (item x)) (return (item 1))) union-all "
       "(part (with (item x)) (return (item 2)))) (return (item x)))"},
      {"CALL () { RETURN 1 } RETURN 2",
       "(part (call-subquery (part (return (item 1)))) (return (item 2)))"},
      {"CALL { RETURN 1 } RETURN 2",
       "(part (call-subquery (part (return (item 1)))) (return (item 2)))"},
      {"CALL { RETURN 1 EXCEPT RETURN 2 } RETURN 2", "error 16: expected '}', found \"EXCEPT\""},
      {"CALL (match) { RETURN 1 } RETURN 2",
       "error 6: reserved word \"match\" cannot be used as an imported variable"},
      {"CALL (x { RETURN 1 } RETURN 2", "error 8: expected ')', found \"{\""},
      {"CALL db.labels() YIELD label RETURN label",
       "(part (call db.labels (yield label)) (return (item label)))"},
      {"CALL a.b.c(1, x,) YIELD f AS g, h RETURN g",
       "(part (call a.b.c 1 x (yield f AS g) (yield h)) (return (item g)))"},
      {"CALL db.labels() RETURN 1", "error 17: expected YIELD, found \"RETURN\""},
      {"CALL db.labels YIELD x RETURN 1", "error 15: expected '(', found \"YIELD\""},
      {"CALL db.() YIELD x RETURN 1", "error 8: expected a procedure name segment, found \"(\""},
      {"CALL p() YIELD as RETURN 1",
       "error 15: reserved word \"as\" cannot be used as a YIELD field"},
  });
}

// A minus in front of a number is folded into the literal, and again for each further minus: "-
// -5" prints 5 and "--1" prints 1. In front of anything else it stays a neg node, as in -x.
TEST(Parse, Literals) {
  // The smallest 64-bit integer needs the magnitude 9223372036854775808, one more than the largest
  // positive value, so the digits must be accepted before the sign is applied; 9223372036854775809
  // is refused. For floats, overflow is an error (1e400) but underflow is not: 1e-400 becomes
  // zero.
  Check({
      {"RETURN -9223372036854775808", "(part (return (item -9223372036854775808)))"},
      {"RETURN 9223372036854775808", "(part (return (item -9223372036854775808)))"},
      {"RETURN 9223372036854775807", "(part (return (item 9223372036854775807)))"},
      {"RETURN 9223372036854775809", "error 7: bad integer \"9223372036854775809\""},
      {"RETURN 1e400", "error 7: bad float \"1e400\""},
      {"RETURN 1e-400", "(part (return (item f:0)))"},
      {"RETURN - -5, --1, -2.5, -x",
       "(part (return (item 5) (item 1) (item f:-2.5) (item (neg x))))"},
      {"RETURN TRUE, false, Null", "(part (return (item true) (item false) (item null)))"},
  });
}

// Fixes the binding order, loosest first: OR, XOR, AND, NOT, comparison, addition, multiplication,
// unary minus, then postfix forms. Binary operators group to the left, so 10 - 3 - 2 is (10 - 3) -
// 2.
TEST(Parse, Precedence) {
  // IS NULL is a postfix form and binds tighter than any operator to its left: "a + b IS NULL"
  // tests b alone, and "-x IS NULL" negates the result of the test, so testing a sum needs
  // parentheses. The % operator has no node of its own and becomes a call to mod at the level of
  // *, which makes 2 * 7 % 3 the remainder of 14. Comparisons may be chained and simply nest, (a <
  // b) < c. STARTS without WITH, and NOT before IN, do not continue an expression and are left as
  // trailing input.
  Check({
      {"RETURN a OR b AND c", "(part (return (item (or a (and b c)))))"},
      {"RETURN a XOR b OR c", "(part (return (item (or (xor a b) c))))"},
      {"RETURN a AND b XOR c", "(part (return (item (xor (and a b) c))))"},
      {"RETURN 1 + 2 * 3", "(part (return (item (+ 1 (* 2 3)))))"},
      {"RETURN 10 - 3 - 2", "(part (return (item (- (- 10 3) 2))))"},
      {"RETURN a || b || c", "(part (return (item (|| (|| a b) c))))"},
      {"RETURN 7 % 3, 2 * 7 % 3",
       "(part (return (item (call mod 7 3)) (item (call mod (* 2 7) 3))))"},
      {"RETURN NOT a = b", "(part (return (item (not (= a b)))))"},
      {"RETURN NOT a AND b", "(part (return (item (and (not a) b))))"},
      {"RETURN NOT NOT a", "(part (return (item (not (not a)))))"},
      {"RETURN x IN [1, 2] AND y", "(part (return (item (and (in x (list 1 2)) y))))"},
      {"RETURN a STARTS b", "error 9: unexpected trailing input \"STARTS\""},
      {"RETURN a STARTS WITH 'x' OR a ENDS WITH 'y' OR a CONTAINS 'z'",
       "(part (return (item (or (or (starts-with a \"x\") (ends-with a \"y\")) (contains a "
       "\"z\")))))"},
      {"RETURN a < b < c", "(part (return (item (< (< a b) c))))"},
      {"RETURN -x.y, -x IS NULL, NOT x IS NULL, a + b IS NULL",
       "(part (return (item (neg x.y)) (item (neg (is-null x))) (item (not (is-null x))) (item (+ "
       "a (is-null b)))))"},
      {"RETURN (a + b) IS NULL", "(part (return (item (is-null (+ a b)))))"},
      {"RETURN a NOT IN b", "error 9: unexpected trailing input \"NOT\""},
      {"RETURN +1", "error 7: expected an expression, found \"+\""},
      {"RETURN a | b", "error 9: unexpected trailing input \"|\""},
  });
}

// Postfix forms apply one after another to whatever is on their left, so "x IS NULL IS NOT TRUE"
// wraps the first test in the second. The first property of a variable is printed as one name,
// a.b, and a further one as a "." node around it; the two are different shapes in the tree.
TEST(Parse, Postfix) {
  // IS UNKNOWN yields the same node as IS NULL, and IS NORMALIZED without a form means NFC. Type
  // names are matched in any case and reduced to one name each, Vertex to node and BIGINT to
  // integer. An unsupported type is reported just past its name: "map" spans 22 to 24 and the
  // error says 25. Label tests are accepted on a variable but not on n.x. A slice bound left out
  // is kept as absent, printed "_", which differs from a bound of zero. Backticks do not make a
  // reserved word usable as a property key.
  Check({
      {"RETURN n.items[0].name", "(part (return (item (. (index n.items 0) name))))"},
      {"RETURN a.b.c", "(part (return (item (. a.b c))))"},
      {"RETURN n:Person IS NOT NULL", "(part (return (item (is-not-null (label n Person)))))"},
      {"RETURN x IS NULL IS NOT TRUE", "(part (return (item (is-not-true (is-null x)))))"},
      {"RETURN x IS UNKNOWN, x IS NOT FALSE",
       "(part (return (item (is-null x)) (item (is-not-false x))))"},
      {"RETURN n IS LABELED Person|Admin, n:Person|Admin",
       "(part (return (item (label n (| Person Admin))) (item (label n (| Person Admin)))))"},
      {"RETURN n IS NOT LABELED A", "(part (return (item (not (label n A)))))"},
      {"RETURN n.x:Label", "error 10: label predicate ':' must apply to a variable (e.g. n:Label)"},
      {"RETURN n.x IS LABELED A",
       "error 11: IS LABELED must apply to a variable (e.g. n IS LABELED Comment)"},
      {"RETURN name IS NOT NFKC NORMALIZED",
       "(part (return (item (not (call is_normalized name \"NFKC\")))))"},
      {"RETURN name IS NORMALIZED", "(part (return (item (call is_normalized name \"NFC\"))))"},
      {"RETURN s IS NFD", "error 15: expected NORMALIZED after IS NFD"},
      {"RETURN v IS TYPED Vertex, v IS NOT TYPED BIGINT, v is typed ARRAY",
       "(part (return (item (is-typed v node)) (item (is-not-typed v integer)) (item (is-typed v "
       "list))))"},
      {"RETURN v IS NOT TYPED map",
       "error 25: IS TYPED map is not supported (INTEGER, FLOAT, STRING, BOOLEAN, LIST, NODE, "
       "RELATIONSHIP)"},
      {"RETURN v IS TYPED", "error 17: expected a type name after IS TYPED, found \"\""},
      {"RETURN x IS",
       "error 11: expected NULL, TRUE, FALSE, UNKNOWN, TYPED, LABELED, or [form] NORMALIZED after "
       "IS"},
      {"RETURN n{.name}",
       "error 8: map projections (var{.key}) are not in the GQL subset: project properties "
       "explicitly"},
      {"RETURN n.order", "error 9: reserved word \"order\" cannot be used as a property key"},
      {"RETURN n.`order`", "error 9: reserved word \"order\" cannot be used as a property key"},
      {"RETURN x[1..], x[..3], x[..], x[i]",
       "(part (return (item (slice x 1 _)) (item (slice x _ 3)) (item (slice x _ _)) (item (index "
       "x i))))"},
      {"RETURN x[]", "error 9: expected an expression, found \"]\""},
      {"RETURN x[1", "error 10: expected ']' closing an index, found \"\""},
      {"RETURN x[1..2", "error 13: expected ']' closing a slice, found \"\""},
  });
}

// Arrows are put together from single tokens, which is why "- [r] - >" with spaces equals "-[r]->"
// and why "<-[r]->" fails at the final ">", where a node is due. Inline properties whose value is
// a literal or a parameter stay in the pattern; others, even the list [1, 2], become equalities in
// the where.
TEST(Parse, Patterns) {
  // Quantifiers are reduced to a pair of optional bounds: {2} is {2,2}, + is {1,}, ? is {0,1}, and
  // * is {,}. The parser keeps the bounds as written and does not compare them, so {3,1} comes out
  // unchanged. Something that is no whole number, as in {x}, {1.5} or {-1}, counts as an empty
  // quantifier, and a count past 64 bits is an error of its own. A repeated property key keeps
  // both entries in order. Reserved words are refused as variables in any case, but Where1 is an
  // ordinary name.
  Check({
      {"MATCH () RETURN 1", "(part (match ()) (return (item 1)))"},
      {"MATCH (a)-->(b)<--(c)--(d) RETURN a",
       "(part (match (a)-[]->(b)<-[]-(c)-[]-(d)) (return (item a)))"},
      {"MATCH (a) - [r] - > (b) RETURN a", "(part (match (a)-[r]->(b)) (return (item a)))"},
      {"MATCH (a)<-[r]->(b) RETURN a",
       "error 15: expected '(' starting a node pattern, found \">\""},
      {"MATCH (a)->(b) RETURN a",
       "error 10: expected '-' closing a relationship pattern, found \">\""},
      {"MATCH (a)-(b) RETURN a",
       "error 10: expected '-' closing a relationship pattern, found \"(\""},
      {"MATCH (a)<(b) RETURN a", "error 10: expected '-' in a relationship pattern, found \"(\""},
      {"MATCH (n:A:B {x: 1, y: $p, z: n.w + 1} WHERE n.k > 2) RETURN n",
       "(part (match (n:A:B {x: 1, y: $p})) (where (and (> n.k 2) (= n.z (+ n.w 1)))) (return "
       "(item n)))"},
      {"MATCH (n {x: -3, y: [1, 2], z: 'a', w: true, v: null, u: 1.5}) RETURN n",
       "(part (match (n {x: -3, z: \"a\", w: true, v: null, u: f:1.5})) (where (= n.y (list 1 "
       "2))) (return (item n)))"},
      {"MATCH (n {}) RETURN n", "(part (match (n)) (return (item n)))"},
      {"MATCH (n {a: 1,}) RETURN n", "(part (match (n {a: 1})) (return (item n)))"},
      {"MATCH (n {a: 1, a: 2}) RETURN n", "(part (match (n {a: 1, a: 2})) (return (item n)))"},
      {"MATCH (n {'k': 1}) RETURN n", "error 10: expected a property key, found \"k\""},
      {"MATCH (n {k 1}) RETURN n", "error 12: expected ':', found \"1\""},
      {"MATCH (n {k: 1 RETURN n",
       "error 15: expected '}' closing a property map, found \"RETURN\""},
      {"MATCH (where) RETURN 1", "error 7: reserved word \"where\" cannot be a node variable"},
      {"MATCH (`where`) RETURN 1", "error 7: reserved word \"where\" cannot be a node variable"},
      {"MATCH (Where1) RETURN 1", "(part (match (Where1)) (return (item 1)))"},
      {"MATCH ((a)-->(b)) RETURN 1", "error 7: expected ')' closing a node pattern, found \"(\""},
      {"MATCH (n {a: 1} :A) RETURN n",
       "error 16: expected ')' closing a node pattern, found \":\""},
      {"MATCH (n:) RETURN n", "error 9: expected a label, found \")\""},
      {"MATCH (n:match) RETURN n", "error 9: reserved word \"match\" cannot be used as a label"},
      {"MATCH (n:(A|B RETURN n)",
       "error 14: expected ')' closing a label expression, found \"RETURN\""},
      {"MATCH (n:A!B) RETURN n", "error 10: expected ')' closing a node pattern, found \"!\""},
      {"MATCH ()-[r:HAS|HAS_TAG]->() RETURN r",
       "(part (match ()-[r:HAS|HAS_TAG]->()) (return (item r)))"},
      {"MATCH ()-[r:HAS*1..3]->() RETURN r",
       "error 15: in-bracket var-length (*m..n) is not GQL: quantify after the arrow, e.g. "
       "-[:T]->{1,3}"},
      {"MATCH ()-[match]->() RETURN 1",
       "error 10: reserved word \"match\" cannot be a relationship variable"},
      {"MATCH ()-[:A&B]->() RETURN 1",
       "error 12: expected ']' closing a relationship pattern, found \"&\""},
      {"MATCH ()-[:A:B]->() RETURN 1",
       "error 12: expected ']' closing a relationship pattern, found \":\""},
      {"MATCH ()-[:A|:B]->() RETURN 1", "error 13: expected a relationship type, found \":\""},
      {"MATCH ()-[r", "error 11: expected ']' closing a relationship pattern, found \"\""},
      {"MATCH (a)-[:T]->{2}(b) RETURN 1", "(part (match (a)-[:T]->{2,2}(b)) (return (item 1)))"},
      {"MATCH (a)-[:T]->{2,}(b) RETURN 1", "(part (match (a)-[:T]->{2,}(b)) (return (item 1)))"},
      {"MATCH (a)-[:T]->{,5}(b) RETURN 1", "(part (match (a)-[:T]->{,5}(b)) (return (item 1)))"},
      {"MATCH (a)-[:T]->{3,1}(b) RETURN 1", "(part (match (a)-[:T]->{3,1}(b)) (return (item 1)))"},
      {"MATCH (a)-[:T]->{,}(b) RETURN 1", "(part (match (a)-[:T]->{,}(b)) (return (item 1)))"},
      {"MATCH (a)-[:T]-+(b) RETURN 1", "(part (match (a)-[:T]-{1,}(b)) (return (item 1)))"},
      {"MATCH (a)<-[:T]-?(b) RETURN 1", "(part (match (a)<-[:T]-{0,1}(b)) (return (item 1)))"},
      {"MATCH (a)-->*(b) RETURN 1", "(part (match (a)-[]->{,}(b)) (return (item 1)))"},
      {"MATCH (a)-[:T]->{}(b) RETURN 1",
       "error 17: empty quantifier: use {m,n}, {m,}, {,n}, or {m}"},
      {"MATCH (a)-->{x}(b) RETURN 1", "error 13: empty quantifier: use {m,n}, {m,}, {,n}, or {m}"},
      {"MATCH (a)-->{1.5}(b) RETURN 1",
       "error 13: empty quantifier: use {m,n}, {m,}, {,n}, or {m}"},
      {"MATCH (a)-->{-1}(b) RETURN 1", "error 13: empty quantifier: use {m,n}, {m,}, {,n}, or {m}"},
      {"MATCH (a)-->{1,2,3}(b) RETURN 1",
       "error 16: expected '}' closing a quantifier, found \",\""},
      {"MATCH (a)-->{1 2}(b) RETURN 1", "error 15: expected '}' closing a quantifier, found \"2\""},
      {"MATCH (a)-->{,x}(b) RETURN 1", "error 14: expected '}' closing a quantifier, found \"x\""},
      {"MATCH (a)-->{18446744073709551616}(b) RETURN 1",
       "error 13: bad quantifier count \"18446744073709551616\""},
  });
}

// A label expression made of nothing but conjunctions, whether written with ":", "&" or
// parentheses, is flattened into the pattern's label list: A:(B&C) becomes A:B:C. Once "|", "!" or
// "%" appears, the whole expression leaves the pattern and becomes a label condition on the
// variable.
TEST(Parse, LabelExpressions) {
  // "!" binds tighter than "&", and "&" tighter than "|", so A|B&C is A or (B and C), and !A&B
  // negates A alone. Double negation is kept rather than simplified. Conditions from several nodes
  // are joined in pattern order, n before m.
  Check({
      {"MATCH (n:A) RETURN n", "(part (match (n:A)) (return (item n)))"},
      {"MATCH (n:A:B), (m:A&B), (o:(A&B)), (p:A:(B&C)) RETURN n",
       "(part (match (n:A:B) (m:A:B) (o:A:B) (p:A:B:C)) (return (item n)))"},
      {"MATCH (n:A|B&C) RETURN n",
       "(part (match (n)) (where (label n (| A (& B C)))) (return (item n)))"},
      {"MATCH (n:!A&B) RETURN n",
       "(part (match (n)) (where (label n (& (! A) B))) (return (item n)))"},
      {"MATCH (n:!(A&B)) RETURN n",
       "(part (match (n)) (where (label n (! (& A B)))) (return (item n)))"},
      {"MATCH (n:!!A), (m:%) RETURN n",
       "(part (match (n) (m)) (where (and (label n (! (! A))) (label m %))) (return (item n)))"},
      {"MATCH (n:(A|B)&C) RETURN n",
       "(part (match (n)) (where (label n (& (| A B) C))) (return (item n)))"},
  });
}

// Many words have a special meaning only in context. count, cast and value without the bracket
// they need are plain variables, and any(xs) is an ordinary call while any(x IN xs ...) is a
// quantifier that must have a WHERE. Others are claimed outright: exists demands a brace even when
// written like a function, and allShortestPaths is rejected even as a bare name.
TEST(Parse, Primaries) {
  // Inside brackets, a name followed by IN starts a comprehension, so a list whose first element
  // is a membership test needs parentheses, as in [(x IN xs), 1]. A bare pattern is no expression:
  // (a)-->(b) after WHERE reads as a minus, then a negation, and fails at the ">" at 26. Date
  // literals and casts become plain calls under one fixed name, TIMESTAMP '...' to zoned_datetime
  // and CAST to BIGINT to tointeger, whereas DATE(x) keeps its spelling. In normalize the bare
  // word NFD turns into a string, but mode remains a variable. The alias in COLLECT is checked and
  // then dropped.
  Check({
      {"RETURN count(*), COUNT(DISTINCT n.id), count",
       "(part (return (item (call count *)) (item (call COUNT distinct n.id)) (item count)))"},
      {"RETURN COUNT { (n)-->() }", "(part (return (item (count (n)-[]->()))))"},
      {"RETURN EXISTS { MATCH (n:State) WHERE n.active }, EXISTS { (n:State) }",
       "(part (return (item (exists (n:State) (where n.active))) (item (exists (n:State)))))"},
      {"RETURN EXISTS (n)-->()", "error 14: expected '{' after EXISTS, found \"(\""},
      {"RETURN exists(x)", "error 13: expected '{' after EXISTS, found \"(\""},
      {"RETURN EXISTS { (n) RETURN", "error 20: expected '}' closing EXISTS, found \"RETURN\""},
      {"RETURN COLLECT { MATCH (m)-[:HAS]->(s) RETURN s.name AS n }",
       "(part (return (item (collect (m)-[:HAS]->(s) s.name))))"},
      {"RETURN COLLECT { (m) }", "error 21: expected RETURN, found \"}\""},
      {"RETURN COLLECT { (m) RETURN m AS match }",
       "error 33: reserved word \"match\" cannot be used as a COLLECT alias"},
      {"RETURN any(x IN xs WHERE x > 1), all(x IN xs WHERE x), none(y in ys where y), "
       "SINGLE(z IN zs WHERE z)",
       "(part (return (item (any x xs (> x 1))) (item (all x xs x)) (item (none y ys y)) (item "
       "(single z zs z))))"},
      {"RETURN any(x IN xs)", "error 18: expected WHERE, found \")\""},
      {"RETURN any(xs)", "(part (return (item (call any xs))))"},
      {"RETURN any(x IN xs WHERE x", "error 26: expected ')' closing the quantifier, found \"\""},
      {"RETURN [x IN xs WHERE x > 1 | x * 2], [x IN xs]",
       "(part (return (item (comp x xs (where (> x 1)) (map (* x 2)))) (item (comp x xs))))"},
      {"RETURN [in IN xs]", "error 8: reserved word \"in\" cannot start an expression"},
      {"RETURN [(a)-->(b) | b.name]",
       "error 13: pattern comprehensions are not in the GQL subset: rewrite size([pat | x]) as "
       "COUNT { MATCH pat } and value collection as MATCH pat + collect(...)"},
      {"RETURN [1, 2,], [], [[1]]",
       "(part (return (item (list 1 2)) (item (list)) (item (list (list 1)))))"},
      {"RETURN [1 | 2]",
       "error 10: pattern comprehensions are not in the GQL subset: rewrite size([pat | x]) as "
       "COUNT { MATCH pat } and value collection as MATCH pat + collect(...)"},
      {"RETURN [a WHERE b]",
       "error 10: pattern comprehensions are not in the GQL subset: rewrite size([pat | x]) as "
       "COUNT { MATCH pat } and value collection as MATCH pat + collect(...)"},
      {"RETURN [x IN xs, 1]", "error 15: expected ']' closing a comprehension, found \",\""},
      {"RETURN [(x IN xs), 1]", "(part (return (item (list (in x xs) 1))))"},
      {"RETURN [1, 2", "error 12: expected ']' closing a list, found \"\""},
      {"MATCH (a), (b) WHERE (a)-->(b) RETURN a", "error 26: expected an expression, found \">\""},
      {"RETURN CAST(n.tick AS BIGINT), cast(x as Varchar), CAST(x AS timestamp)",
       "(part (return (item (call tointeger n.tick)) (item (call tostring x)) (item (call "
       "zoned_datetime x))))"},
      {"RETURN CAST(x AS LIST)",
       "error 17: CAST target \"LIST\" is not supported (FLOAT, INTEGER, STRING, BOOLEAN, DATE, "
       "DATETIME, DURATION)"},
      {"RETURN CAST(x AS 1)", "error 17: expected a CAST target type, found \"1\""},
      {"RETURN CAST(x AS INT", "error 20: expected ')' closing the CAST, found \"\""},
      {"RETURN CAST(x, INT)", "error 13: expected AS, found \",\""},
      {"RETURN cast", "(part (return (item cast)))"},
      {"RETURN TIMESTAMP '2024-05-01T10:00:00Z', DATE '2024-05-01', date('x'), DATE(x)",
       "(part (return (item (call zoned_datetime \"2024-05-01T10:00:00Z\")) (item (call date "
       "\"2024-05-01\")) (item (call date \"x\")) (item (call DATE x))))"},
      {"RETURN DateTime 'x', duration 'P1D', localdatetime 'y', zoned_datetime 'z'",
       "(part (return (item (call zoned_datetime \"x\")) (item (call duration \"P1D\")) (item "
       "(call localdatetime \"y\")) (item (call zoned_datetime \"z\"))))"},
      {"RETURN CASE WHEN a THEN 1 END", "(part (return (item (case (when a 1)))))"},
      {"RETURN CASE x WHEN 1 THEN 'a' WHEN 2 THEN 'b' ELSE 'c' END",
       "(part (return (item (case x (when 1 \"a\") (when 2 \"b\") (else \"c\")))))"},
      {"RETURN CASE x END", "error 14: CASE needs at least one WHEN"},
      {"RETURN CASE WHEN a 1 END", "error 19: expected THEN, found \"1\""},
      {"RETURN CASE WHEN a THEN 1", "error 25: expected END, found \"\""},
      {"RETURN {a: 1, b: [2],}, {}",
       "(part (return (item (map (a 1) (b (list 2)))) (item (map))))"},
      {"RETURN {a: 1, a: 2}", "(part (return (item (map (a 1) (a 2)))))"},
      {"RETURN {'a': 1}", "error 8: expected a map key, found \"a\""},
      {"RETURN {a 1}", "error 10: expected ':', found \"1\""},
      {"RETURN {a: 1", "error 12: expected '}' closing a map, found \"\""},
      {"RETURN shortestPath((a)-->(b))",
       "error 7: shortestPath(...) is not GQL: write MATCH p = ANY SHORTEST / ALL SHORTEST "
       "<pattern> [COST <expr>]"},
      {"RETURN allShortestPaths",
       "error 7: allShortestPaths(...) is not GQL: write MATCH p = ANY SHORTEST / ALL SHORTEST "
       "<pattern> [COST <expr>]"},
      {"RETURN reduce(acc = 0, x IN xs | acc + x)",
       "error 7: reduce(...) is not in the GQL subset"},
      {"RETURN cost(p)",
       "error 7: cost(shortestPath(...)) is not in the GQL subset: write MATCH p = ANY SHORTEST "
       "<pattern> COST <expr>"},
      {"RETURN value, VALUE { MATCH (n) RETURN n }",
       "error 14: VALUE { ... } scalar subqueries are not supported"},
      {"RETURN value", "(part (return (item value)))"},
      {"RETURN normalize(s, NFD), normalize(s, mode), IS_NORMALIZED(s, nfkc)",
       "(part (return (item (call normalize s \"NFD\")) (item (call normalize s mode)) (item "
       "(call IS_NORMALIZED s \"NFKC\"))))"},
      {"RETURN f(), f(a,), f(DISTINCT a, b)",
       "(part (return (item (call f)) (item (call f a)) (item (call f distinct a b))))"},
      {"RETURN f(a", "error 10: expected ')' closing the call, found \"\""},
      {"RETURN (1", "error 9: expected ')', found \"\""},
      {"RETURN match", "error 7: reserved word \"match\" cannot start an expression"},
      {"RETURN END", "error 7: reserved word \"END\" cannot start an expression"},
      {"RETURN", "error 6: expected an expression, found \"\""},
  });
}

// Pins the order in which conditions are joined and the order in which names are numbered;
// changing either changes the expected trees. The query's own WHERE comes first, then each element
// from left to right with its label expression, inline predicate and properties in that order.
// Expressions are lowered too, wherever a subquery may sit: projection items, sort keys, costs,
// lists, procedure arguments and inline property values.
TEST(Parse, Desugaring) {
  // An anonymous node gets a name only if a condition has to refer to it. In the row with (:C
  // WHERE true) that node stays unnamed, because its predicate mentions no variable, and the next
  // node, ({k: 1 + 1}), takes __ip0`. One counter runs through CALL bodies and union arms, giving
  // 0, 1 and 2 in that row. On a variable-length relationship a literal property may stay, but a
  // predicate or computed property fails, since one condition cannot name each step. A query's own
  // __ip0 does not clash with __ip0`.
  Check({
      {"MATCH (n:A:B {k: 1}) RETURN n", "(part (match (n:A:B {k: 1})) (return (item n)))"},
      {"MATCH (:A|B) RETURN 1",
       "(part (match (__ip0`)) (where (label __ip0` (| A B))) (return (item 1)))"},
      {"MATCH (n:A|B {v: n.w}) WHERE n.x = 1 RETURN n",
       "(part (match (n)) (where (and (and (= n.x 1) (label n (| A B))) (= n.v n.w))) (return "
       "(item n)))"},
      {"MATCH ()-[{w: 1 + 1}]->() MATCH (:X|Y) RETURN 1",
       "(part (match ()-[__ip0`]->()) (where (= __ip0`.w (+ 1 1))) (match (__ip1`)) (where "
       "(label __ip1` (| X Y))) (return (item 1)))"},
      {"MATCH (a:A|B {x: a.y + 1})-[r:T {w: $w}]->(:C WHERE true), ({k: 1 + 1}) WHERE a.z > 0 "
       "RETURN a",
       "(part (match (a)-[r:T {w: $w}]->(:C) (__ip0`)) (where (and (and (and (and (> a.z 0) "
       "(label a (| A B))) (= a.x (+ a.y 1))) true) (= __ip0`.k (+ 1 1)))) (return (item a)))"},
      {"MATCH (a)-[r WHERE r.w > 1]->{1,3}(b) RETURN a",
       "unsupported: an inline predicate on a variable-length relationship is not supported (Tier "
       "1)"},
      {"MATCH (a)-[r {w: 1}]->{1,3}(b) RETURN a",
       "(part (match (a)-[r {w: 1}]->{1,3}(b)) (return (item a)))"},
      {"MATCH (a)-[r {w: $p + 1}]->+(b) RETURN a",
       "unsupported: a non-literal inline property on a variable-length relationship is not "
       "supported (Tier 1)"},
      {"MATCH (a)-[r WHERE r.x]->(b) RETURN a",
       "(part (match (a)-[r]->(b)) (where r.x) (return (item a)))"},
      {"MATCH (a) WHERE EXISTS { (a)-[:T]->(:B|C) } RETURN a",
       "(part (match (a)) (where (exists (a)-[:T]->(__ip0`) (where (label __ip0` (| B C))))) "
       "(return (item a)))"},
      {"MATCH (a) WHERE EXISTS { (a)-[r WHERE r.w > 1]->*(b) } OR EXISTS { (a)-->(c:D|E) } "
       "RETURN a",
       "unsupported: an inline predicate on a variable-length relationship is not supported (Tier "
       "1)"},
      {"MATCH (x) RETURN COLLECT { MATCH (:A|B) RETURN 1 } ORDER BY COUNT { (x WHERE x.k) }",
       "(part (match (x)) (return (item (collect (__ip0`) (where (label __ip0` (| A B))) 1)) "
       "(order (count (x) (where x.k)))))"},
      {"MATCH (n WHERE EXISTS { (n)-->(:A|B) }) RETURN n",
       "(part (match (n)) (where (exists (n)-[]->(__ip0`) (where (label __ip0` (| A B))))) "
       "(return (item n)))"},
      {"MATCH (n {k: EXISTS { (m {v: m.w}) }}) RETURN n",
       "(part (match (n)) (where (= n.k (exists (m) (where (= m.v m.w))))) (return (item n)))"},
      {"CALL { MATCH (:A|B) RETURN 1 } MATCH (:C|D) RETURN 1 UNION MATCH (:E|F) RETURN 1",
       "(part (call-subquery (part (match (__ip0`)) (where (label __ip0` (| A B))) (return (item "
       "1)))) (match (__ip1`)) (where (label __ip1` (| C D))) (return (item 1))) union (part "
       "(match (__ip2`)) (where (label __ip2` (| E F))) (return (item 1)))"},
      {"MATCH p = ANY SHORTEST (a:A|B)-->(b) COST EXISTS { (:X|Y) } RETURN p",
       "(part (shortest p any (a)-[]->(b) (cost (exists (__ip0`) (where (label __ip0` (| X "
       "Y))))) (where (label a (| A B)))) (return (item p)))"},
      {"MATCH (__ip0) , (:A|B) RETURN __ip0",
       "(part (match (__ip0) (__ip0`)) (where (label __ip0` (| A B))) (return (item __ip0)))"},
      {"FOR x IN [EXISTS { (:A|B) }] RETURN x",
       "(part (for x (list (exists (__ip0`) (where (label __ip0` (| A B)))))) (return (item x)))"},
      {"CALL p(EXISTS { (:A|B) }) YIELD f RETURN f",
       "(part (call p (exists (__ip0`) (where (label __ip0` (| A B)))) (yield f)) (return (item "
       "f)))"},
  });
}

// The tree keeps its names in its own arena: it reads the same once the
// caller's text is gone, including names the lexer or the parser made
// (escapes, joined procedure names, normal forms) and the desugaring's.
TEST(Parse, TheTreeOutlivesTheText) {
  const std::string_view queries[] = {
      "MATCH (`a b`:L {k: 'it''s', e: x + 1})-[r:T|U]->(:M WHERE true) "
      "RETURN `a b`.k AS `out put`, \"es\\tc\" AS s, $param, r",
      "CALL db.proc.name(1) YIELD field AS alias RETURN alias",
      "CALL (x, y) { MATCH (n) RETURN n } RETURN x",
      "RETURN normalize(s, nfkc), s IS NFD NORMALIZED, s IS TYPED Integer",
      "MATCH (n) WHERE EXISTS { (n)-[:R]->(:A|B {v: n.w}) } RETURN count(*) AS c",
  };
  for (std::string_view query : queries) {
    SCOPED_TRACE(query);
    // The reference result is made from the literal, which stays alive, so the comparison at the
    // end differs just in the fate of the text.
    std::string want = Outcome(query);
    // Without this a query that fails to parse could be mistaken for a usable expectation. It also
    // means that no query in the list may contain the word "error".
    ASSERT_EQ(want.find("error"), std::string::npos) << want;
    // The copy sits on the heap so that it can be destroyed while the tree is still in use.
    auto text = std::make_unique<std::string>(query);
    base::Result<ast::Query> parsed = Parse(*text);
    ASSERT_TRUE(parsed.ok()) << parsed.error().Message();
    uint64_t counter = 0;
    ASSERT_TRUE(DesugarParts(*parsed, counter).ok());
    // Overwrites the characters in place before they are freed. The length is unchanged, so the
    // buffer is not replaced, and a name that still pointed into the text would print as "#" even
    // in a build without a sanitizer.
    text->assign(text->size(), '#');
    text.reset();
    // Moving the query must carry the arena along with the tree; the printout is then read from
    // the new owner.
    ast::Query moved = std::move(*parsed);
    EXPECT_EQ(testing::Print(moved), want);
  }
}

// A query assigned over another gives up its old tree before that tree's
// arena (the sanitizer builds check the order).
TEST(Parse, AQueryAssignedOverAnother) {
  // The right-hand side is a temporary result that dies at the end of the statement, so the query
  // has to own everything it needs after the move.
  ast::Query query = std::move(*Parse("MATCH (a)-[r]->(b) RETURN a.x + 1 AS y"));
  // The expectation comes from a desugared tree and the one below is not desugared; they agree
  // because this query has no pattern to lower.
  std::string want = Outcome("RETURN [1, 2, 3] AS list, {k: 'v'} AS map");
  // The target still holds the first tree here, so the assignment has to destroy live records and
  // the arena they sit in, not just fill an empty object.
  query = std::move(*Parse("RETURN [1, 2, 3] AS list, {k: 'v'} AS map"));
  EXPECT_EQ(testing::Print(query), want);
  // Assigning an empty query covers release with nothing to take over: the parts must be gone and
  // the arena pointer null.
  query = ast::Query();
  EXPECT_TRUE(query.parts.empty());
  EXPECT_EQ(query.arena, nullptr);
}

// Parses on one thread share one token buffer: a long query between short
// ones (which gives back the memory it grew) leaves them as they were.
TEST(Parse, ALongQueryBetweenShortOnes) {
  // The query text holds a backslash and an n, so the lexer has to build the string value instead
  // of pointing at the text.
  const std::string_view shortest = "MATCH (n:A {k: 'v\\n'}) RETURN n.k AS k";
  std::string want = Outcome(shortest);
  std::string list = "RETURN [0";
  // Gives 20000 numbers and 19999 commas, close to 40000 tokens against the couple of dozen of the
  // short query.
  for (int i = 1; i < 20000; ++i) list += ", " + std::to_string(i);
  list += "] AS l";
  std::string long_want = Outcome(list);
  // Shows that the long query really parsed; otherwise the loop below would happily compare one
  // error text with the same error text. The prefix is 28 characters long.
  EXPECT_EQ(long_want.substr(0, 28), "(part (return (item (list 0 ");
  // Repeating the round puts a short query after a long one, and also after a failed one.
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(Outcome(shortest), want);
    EXPECT_EQ(Outcome(list), long_want);
    // A parse that stops in the middle of lexing must leave the shared buffer fit for the next
    // query.
    EXPECT_EQ(Outcome("RETURN 'x"), "error 7: unterminated string");
  }
  EXPECT_EQ(Outcome(shortest), want);
}

// Depth is limited to 256 for anything that nests in the tree, whether the parser recurses for it
// or builds it in a loop. The texts are much deeper than the limit, and several are left unclosed,
// so the nesting error has to come before the end of the input is reached.
TEST(Parse, Limits) {
  std::string deep(300, '(');
  // The parentheses start at offset 7, so 263 is the 257th: 256 fit and the next one fails.
  EXPECT_EQ(Outcome("RETURN " + deep + "1"), "error 263: nesting deeper than 256");
  std::string nots;
  for (int i = 0; i < 5000; ++i) nots += "NOT ";
  // Each NOT takes four bytes from offset 7, and 7 + 4 * 256 = 1031 is again the 257th.
  EXPECT_EQ(Outcome("RETURN " + nots + "x"), "error 1031: nesting deeper than 256");
  std::string chain = "RETURN 1";
  for (int i = 0; i < 5000; ++i) chain += " + 1";
  // A chain of additions is written flat but leans to the left, so each "+ 1" makes the tree one
  // level deeper and counts. Offset 1027 is 11 + 4 * 254, the operand of the 255th addition.
  EXPECT_EQ(Outcome(chain), "error 1027: nesting deeper than 256");
  std::string props = "RETURN n";
  for (int i = 0; i < 5000; ++i) props += ".a";
  // Property accesses nest in the same way: 518 is 8 + 2 * 255, the 256th dot.
  EXPECT_EQ(Outcome(props), "error 518: nesting deeper than 256");
  std::string labels = "MATCH (n:A";
  for (int i = 0; i < 5000; ++i) labels += "|A";
  // From here on just the message is checked, not the offset.
  EXPECT_NE(Outcome(labels + ") RETURN n").find("nesting deeper than 256"), std::string::npos);
  std::string calls;
  for (int i = 0; i < 300; ++i) calls += "CALL { ";
  // Nested subqueries count towards the limit as well, even though each starts a new list of
  // statements.
  EXPECT_NE(Outcome(calls).find("nesting deeper than 256"), std::string::npos);
  std::string lists(300, '[');
  EXPECT_NE(Outcome("RETURN " + lists).find("nesting deeper than 256"), std::string::npos);
  std::string parens = "RETURN [" + std::string(300, '(');
  EXPECT_NE(Outcome(parens).find("nesting deeper than 256"), std::string::npos);

  // A long flat list and many patterns are not nesting.
  std::string list = "RETURN [0";
  // The 5000 elements are siblings under one list node, so the depth stays the same however many
  // there are.
  for (int i = 1; i < 5000; ++i) list += ", " + std::to_string(i);
  EXPECT_EQ(Outcome(list + "]").substr(0, 28), "(part (return (item (list 0 ");
  // Far more than the nesting limit; the test's tree printer recurses along
  // the desugared chain, so it stays short of what a sanitizer's stack
  // records allow.
  std::string patterns = "MATCH (:A|B)";
  for (int i = 0; i < 2000; ++i) patterns += ", (:A|B)";
  // Each of the 2001 nodes needs a name and a condition, so the joined predicate is a chain of
  // ands far deeper than 256. The limit must not apply to it, as it comes from desugaring and not
  // from the query's own nesting.
  EXPECT_EQ(Outcome(patterns + " RETURN 1").substr(0, 20), "(part (match (__ip0`");

  // One byte over the limit. Blank text within the limit would fail with "expected a statement",
  // so the expected message shows that the length is checked first. The offset, 1048576, is the
  // limit itself, the first byte that is too many.
  std::string huge(kMaxQueryBytes + 1, ' ');
  EXPECT_EQ(Outcome(huge),
            "error 1048576: query of 1048577 bytes is longer than the limit of "
            "1048576 bytes");
}

}  // namespace
}  // namespace gql::gqlparser
