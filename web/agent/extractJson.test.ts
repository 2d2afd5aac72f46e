// extractJson: the JSON object out of a model's reply, whatever surrounds it.
import { describe, expect, it } from 'vitest';
import {
  MALFORMED_JSON_MESSAGE,
  NO_JSON_OBJECT_MESSAGE,
  PlanningError,
  TRUNCATED_JSON_MESSAGE,
  extractJson,
} from './extractJson';

const FENCE = '```';

describe('extractJson', () => {
  it.each<[string, string, unknown]>([
    ['a bare object', '{"a":1}', { a: 1 }],
    ['an object amid prose', 'Here is the plan: {"a":[1,2]} — hope it helps.', { a: [1, 2] }],
    ['a json fence with a brace inside a string', `Sure.\n${FENCE}json\n{"x":"}"}\n${FENCE}\nThat is all.`, { x: '}' }],
    ['a bare fence', `${FENCE}\n{"b":true}\n${FENCE}`, { b: true }],
    ['an upper-case fence tag', `${FENCE}JSON\n{"b":2}${FENCE}`, { b: 2 }],
    ['the first fence only', `${FENCE}json\n{"first":1}${FENCE} and ${FENCE}json\n{"second":2}${FENCE}`, { first: 1 }],
    ['the fence, not an object before it', `Use {"not":"this"}:\n${FENCE}json\n{"this":1}\n${FENCE}`, { this: 1 }],
    ['an opening brace inside a string', '{"s":"a { b"}', { s: 'a { b' }],
    ['an escaped quote inside a string', '{"s":"say \\"}\\" now","n":1}', { s: 'say "}" now', n: 1 }],
    ['an escaped backslash before the closing quote', '{"p":"C:\\\\","q":"}"}', { p: 'C:\\', q: '}' }],
    ['nested objects, square brackets uncounted', '{"a":{"b":{"c":[{"d":1}]}}}', { a: { b: { c: [{ d: 1 }] } } }],
    ['only the outermost object, text after it ignored', '{"a":1} {"b":2}', { a: 1 }],
    ['an object after an array', 'list: [1,2] then {"ok":true}', { ok: true }],
  ])('reads %s', (_case, reply, expected) => {
    expect(extractJson(reply)).toEqual(expected);
  });

  it.each<[string, string, string]>([
    ['no brace at all', 'I cannot help with that.', NO_JSON_OBJECT_MESSAGE],
    ['an empty reply', '', NO_JSON_OBJECT_MESSAGE],
    ['a fence without an object', `${FENCE}json\n[1,2]\n${FENCE} {"outside":1}`, NO_JSON_OBJECT_MESSAGE],
    ['an unterminated object', '{"steps":[{"tool":"finish"}', TRUNCATED_JSON_MESSAGE],
    ['an unterminated string', '{"a":"never closed}', TRUNCATED_JSON_MESSAGE],
    ['an unterminated fence', `${FENCE}json\n{"a":{"b":1}`, TRUNCATED_JSON_MESSAGE],
    ['a trailing comma', '{"a":1,}', MALFORMED_JSON_MESSAGE],
    ['single quotes', "{'a':1}", MALFORMED_JSON_MESSAGE],
    ['an unquoted key', '{a:1}', MALFORMED_JSON_MESSAGE],
  ])('refuses %s', (_case, reply, message) => {
    let thrown: unknown;
    try {
      extractJson(reply);
    } catch (error) {
      thrown = error;
    }
    expect(thrown).toBeInstanceOf(PlanningError);
    expect((thrown as PlanningError).name).toBe('PlanningError');
    expect((thrown as PlanningError).message).toBe(message);
  });

  it('keeps the parse error as the cause of a malformed object', () => {
    const error = (() => {
      try {
        extractJson('{"a":01}');
      } catch (e) {
        return e as PlanningError;
      }
    })();
    expect(error?.message).toBe(MALFORMED_JSON_MESSAGE);
    expect(error?.cause).toBeInstanceOf(SyntaxError);
  });
});
