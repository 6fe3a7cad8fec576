// The tarvo_js module. Every function and method but Initialize, the two argument-free
// constructors and TarvoValue#GetPacket throws Error "Tarvo environment not initialized"
// before Initialize. Those functions and methods, and Initialize, throw Error "The engine
// needs at least <n> KiB of thread stack; this thread has <m> KiB left" when less than the
// engine's need is left on the stack below the call (README, "What a run may use").
//
// Errors, the same class, text and code in test mode and outside it:
// - TypeError: a wrong argument count ("Expected <n> arguments"); an argument of the wrong
//   type ("Expected String value at position <n>", and its Number, Boolean and Buffer twins;
//   "Expected TARVO object for <argument>" at a value position, "Expected a time value for
//   <argument>" for a value that never stands for a time, "Expected TARVO evaluation unit for
//   argument 1 of CreatePacket"); a string holding a zero byte where a STRING is made from it or the engine reads
//   it as text (a function name, a time, hex digits, JSON, entropy, a file path: "Expected a
//   string without zero bytes (a STRING holds none) for <argument>"; CreatePacket's series
//   name alone is hashed as bytes and takes them); ExecuteFunction's list when it is no array ("An array was expected") or holds
//   anything but TarvoValues, an element whose getter throws included ("Invalid argument.
//   Expected list of TarvoValues"); the TarvoValue constructor's wrong arguments; a method
//   called on an object of another class ("Expected a <class> as this").
// - Error: everything else: what the engine refuses or fails at (its message), an empty
//   object where a filled one is needed, a destroyed object (code 'TARVO_DESTROYED'), the
//   environment missing, too little stack, a worker thread (code 'TARVO_MAIN_THREAD_ONLY'),
//   a second copy of the add-on (code 'TARVO_ANOTHER_COPY', below).
//   A number of the right type but out of range for the engine (GetRandomBytes' count) is
//   such a refusal, an Error.
// - RangeError: none; the module throws no RangeError of its own.
// Every message is one line: what the engine logged over several lines comes joined by "; ",
// after what the call was doing and ": " ("While loading packet from file /tmp/p: ...").
// Arguments are numbered from 1 in every message: position <n> and "argument <n> of <entry>"
// (e.g. "argument 2 of TarvoValue::Mutate", "argument 4 of CreatePacket") name the same one.
//
// Memory: Destroy releases an object's engine objects (its packet handle, its value) and its
// native part at once; the object stays, and every later method call on it, or its use as an
// argument, throws Error "<class> was destroyed: ..." with code 'TARVO_DESTROYED' (Destroy
// again does nothing; the Is* functions still answer for its class). V8 is told, as external
// memory, what the engine holds from the heap, whatever holds it: a text shared by many
// values counts once, and a small piece of a large text counts the whole text it keeps.
// The collector thus runs under the engine's real pressure, at a cost that does not grow with
// what a call makes: an object collected without Destroy gives its engine objects back at the module's next sweep
// of collected objects, without waiting for the event loop, and only its small native part
// waits for a finaliser, which Node runs from the event loop. So a loop that never yields and
// never calls Destroy keeps about 0.7 KB per transaction of
// `ctx = ctx.ExecuteTransaction(e, '', t).GetPacket()` (two objects) until it yields: 100,000
// such transactions took the process from 52 to 117 MB of resident size, measured. Collection
// and yielding give that memory back to the process's allocator, not to the system: the
// resident size stays at 117 MB, and the next 100,000 transactions reuse it (121 MB after
// three rounds). With Destroy, or yielding now and then, it stays flat.
// 5,000 dropped values of 900 entries each (about 0.4 MB of engine memory apiece) stay under
// 200 MB of resident size, yielding or not, and so do 400 dropped objects of several MB each
// however shaped (windows into 4 MiB texts, 5 MB values, packets kept by small values), after
// any history: a process that held 1 GB of values and destroyed them stays as low (measured:
// 400 windows into 4 MiB texts dropped after that peaked at 160 MB). However much the live
// objects hold, dropped ones add as little: a sweep comes once the engine's heap has grown by
// an eighth of what it holds, kept between 4 and 32 MiB, so dropped engine memory waits for
// no more than that plus what the collector has not found dead yet (measured: with 2 GB live
// in 256 values, 400 dropped windows into 4 MiB texts added 145 to 148 MB of resident size).
// With many objects alive the allowance grows with them: 256 bytes of dropped engine memory
// per live object, where that comes to more.
//
// Loading: the module loads on the main thread only. Required again after its require.cache
// entry was deleted, it works as before (the engine and the objects made so far are the same;
// the classes are new ones, so instanceof tells the two loads' objects apart, the Is*
// functions do not). A second copy of the add-on (the package at two paths, or two versions
// of it in one tree) refuses to load with Error code 'TARVO_ANOTHER_COPY': the engine's state
// is process-wide (the standard streams it captures among it), so only one copy runs in a
// process; load the package from one path only (npm dedupe). The copy that runs marks the
// process with a type tag on the global object, which JavaScript can neither see nor remove:
// a frozen globalThis, a program's properties or its environment (process.env, replaced or
// not) keep no copy from loading and let no second one in, and a child process starts
// unmarked. The module reads and writes no environment variable. An object of the module
// passed to postMessage or structuredClone arrives as an empty plain object {}: send its
// Serialize() bytes or its Visualize() text instead (README, "What stays in the process").
//
// What stays for the process: each distinct evaluation unit loaded (LoadFromFile,
// LoadFromContents, with its sub-units and function bodies) enters the process-wide unit
// registry and stays there until the process ends, whether its TarvoEvaluationUnit is
// destroyed, collected or kept: packets made from it, and values read from bytes, find its
// code there by hash. Loading the same unit again adds nothing; each distinct one costs about
// 55 KB of resident size plus 4 to 7 times its unit file's size, by how dense its code is
// (measured: 69 KB for a 2.1 KB file, 113 KB for 8.9 KB, 257 KB for 32 KB, 2,554 KB for
// 387 KB; README, "What stays in the process"). A host that loads units it does not know in
// advance should bound how many, or run them in a process it can restart.

/** What a value argument takes: a value object, or a string, number or boolean converted to one. */
export type Convertible = TarvoValue | string | number | boolean;

/** Creates the process-wide environment and fixes the test mode for good; false when it existed. */
export function Initialize(testMode: boolean): boolean;
/** A sealed packet that runs no code. */
export function EmptyPacket(secure: boolean): TarvoPacketContext;
/**
 * The packet of a program: runs the unit's main code, seals, then runs its "__init" transaction
 * (if any) with the initial argument. entropy: 512 hexadecimal digits; in test mode the empty
 * string too (the packet then draws from a fixed seed), but any other text is refused (Error
 * "while parsing entropy string: ...") in both modes. time: a TIME value; test mode ignores it,
 * but refuses in both modes (TypeError) a value that never crosses into a packet, such as a
 * function.
 */
export function CreatePacket(unit: TarvoEvaluationUnit, seriesName: string, entropy: string, time: Convertible,
  secure: boolean, initialArgument: Convertible): TarvoPacketContext;
/** Whether object was made as a value (a destroyed one included); never throws. */
export function IsTarvoValue(object: unknown): boolean;
export function IsTarvoPacketContext(object: unknown): boolean;
export function IsTarvoEvaluationUnit(object: unknown): boolean;
/** The current time as a TIME value bound to no packet. */
export function SystemTime(): TarvoValue;
/**
 * A time text parsed into a TIME value bound to no packet. The text is
 * "YYYY-MM-DD HH:MM:SS[.N...] (ZZZ[+H|-H[.5]])": one to nine digits of fractions of a second,
 * a three-capital zone name of the engine's 32 (UTC, GMT, ECT, EET, ..., PST, EST, CAT), then
 * optionally a shift of one or two digits of hours, with ".5" for half an hour; e.g.
 * "2024-03-05 07:08:09 (UTC)", "2024-03-05 07:08:09.25 (IST-1.5)". Refused (Error "While parsing
 * time: ..."): another form, a field out of range (February 29 only in leap years), an unknown
 * zone, and written dates after 2038-01-19 03:14:07.
 */
export function ParseTime(text: string): TarvoValue;
/** 1 to 256 system random bytes as a BINARY value bound to no packet. */
export function GetRandomBytes(count: number): TarvoValue;
/**
 * What the engine wrote to standard error since the last call: at most 16 MiB; text written
 * past that is dropped, and the read ends with one line "[N bytes of output dropped]".
 */
export function GetStderrContents(): string;
/** What the engine wrote to standard output since the last call, bounded as GetStderrContents. */
export function GetStdoutContents(): string;

/**
 * A loaded evaluation unit, named by its hash. The unit itself stays in the process-wide
 * registry until the process ends, destroyed or not: about 55 KB plus 4 to 7 times its file's size (top).
 */
export class TarvoEvaluationUnit {
  /** Keeps the classes distinct to the type checker: none is another's shape. */
  private readonly __tarvoEvaluationUnit: never;
  /** An empty unit, refused by CreatePacket; arguments are ignored. */
  constructor(...ignored: unknown[]);
  /** Releases the unit's hash now; every later use throws code 'TARVO_DESTROYED'. Repeating it does nothing. */
  Destroy(): void;
  Clone(): TarvoEvaluationUnit;
  static LoadFromFile(path: string): TarvoEvaluationUnit;
  static LoadFromContents(bytes: Buffer): TarvoEvaluationUnit;
}

/** A handle on one sealed packet, or empty. No method changes the packet it holds. */
export class TarvoPacketContext {
  private readonly __tarvoPacketContext: never;
  /** An empty context; arguments are ignored. */
  constructor(...ignored: unknown[]);
  /** Releases the packet handle now; every later use throws code 'TARVO_DESTROYED'. Repeating it does nothing. */
  Destroy(): void;
  /** Reads a value byte form held by a BINARY value (as written by TarvoValue#Serialize). */
  ParseValue(bytes: Convertible): TarvoValue;
  /**
   * A JSON document as a value: objects become dictionaries, arrays dictionaries keyed 0, 1, ...
   * Refused (Error "Failed to parse JSON: ..."): more than 1,000 values in the document
   * (containers included), nesting deeper than 1,000, a string or key longer than 1,000 bytes
   * once decoded, more than 1,000 whitespace characters before one token. Build larger values
   * with Mutate, or read them from a byte form (ParseValue).
   */
  ParseValueFromJSON(json: string): TarvoValue;
  /** An empty dictionary. */
  CreateDictionary(): TarvoValue;
  NewBinaryFromHex(hex: string): TarvoValue;
  /** A BINARY value of a copy of the bytes. */
  NewBinaryFromBuffer(bytes: Buffer): TarvoValue;
  /**
   * Runs the transaction the envelope names on a copy of the packet. The result is bound to the new
   * sealed packet (read it with GetPacket), or to this one for a read-only transaction. entropy:
   * 512 hexadecimal digits outside test mode; test mode ignores the text (any string without a
   * zero byte). time: as for
   * CreatePacket. Their types are checked in both modes.
   */
  ExecuteTransaction(envelope: Convertible, entropy: string, time: Convertible): TarvoValue;
  /**
   * Calls a global or built-in function on a throw-away copy of the packet; refused on a secure packet.
   * The built-in functions only a grab reaches (_read, _read_or_abort) are refused when the host
   * applies them, here or through TarvoValue#Reduce: ParseValue reads a value byte form. A name
   * that is neither a global nor a built-in fails with Error "Failed to find function/primitive
   * with given name: " and the name in double quotes, its first 64 bytes, each byte outside
   * printable ASCII as \xHH and '"' and '\' after a backslash, then "..." when it was longer.
   */
  ExecuteFunction(name: string, args: TarvoValue[]): TarvoValue;
  /** HASH_CODE of the packet. */
  GetHash(): TarvoValue;
  /** STRING of 64 upper-case hexadecimal digits. */
  GetContainerID(): TarvoValue;
  /** HASH_CODE of the code the packet runs. */
  GetCodeID(): TarvoValue;
  /** The packet byte form. */
  Serialize(): Buffer;
  /** Another context on the same packet. */
  Clone(): TarvoPacketContext;
  /** Transaction names in ascending byte order. */
  TransactionsList(): string[];
  /** NIL; also writes the line "NilObject" to the captured standard output. */
  NilObject(): TarvoValue;
  static LoadFromFile(path: string): TarvoPacketContext;
  static LoadFromContents(bytes: Buffer): TarvoPacketContext;
}

/** One engine value, bound to the packet it came from (or to none). Never changes; Destroy releases it. */
export class TarvoValue {
  private readonly __tarvoValue: never;
  /**
   * No arguments: an empty value. A string becomes STRING, a whole number within the signed 64-bit
   * range INTEGER (fractions dropped), a boolean TRUE or FALSE, undefined and null NIL; bound to
   * the packet of the context given second (undefined or null there: to no packet). Anything
   * else in either place, or more than two arguments, throws TypeError.
   */
  constructor(convertible?: string | number | boolean | null, packet?: TarvoPacketContext | null);
  /** Releases the value and its packet handle now; every later use throws code 'TARVO_DESTROYED'. Repeating it does nothing. */
  Destroy(): void;
  Clone(): TarvoValue;
  Visualize(): string;
  /** The value byte form. */
  Serialize(): Buffer;
  /** HASH_CODE of the content hash. */
  GetHash(): TarvoValue;
  /** The value applied to one argument on a copy of its packet. */
  Reduce(argument: Convertible): TarvoValue;
  /** The dictionary with key set to value (removed when value is NIL). */
  Mutate(key: Convertible, value: Convertible): TarvoValue;
  /** A context on the value's packet (empty when it has none); the only call that works before Initialize. */
  GetPacket(): TarvoPacketContext;
  /** An INTEGER within ±(2^53-1). */
  GetNumber(): number;
  /** TRUE gives true, FALSE and NIL false. */
  GetBoolean(): boolean;
  /** A copy of a BINARY value's bytes. */
  GetBinary(): Buffer;
  IsNil(): boolean;
  Equals(other: Convertible): boolean;
  Less(other: Convertible): boolean;
  /** A dictionary's keys in its order. */
  GetKeys(): TarvoValue[];
}
