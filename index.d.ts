// The tarvo_js module. Every function and method but Initialize, the two argument-free
// constructors and TarvoValue#GetPacket throws Error "Tarvo environment not initialized"
// before Initialize. Wrong argument counts and types throw TypeError; engine failures Error.
// Those functions and methods, and Initialize, throw Error "The engine needs at least <n> KiB
// of thread stack; this thread has <m> KiB left" when less than the engine's need is left on
// the stack below the call (README, "What a run may use").
//
// Memory: Destroy releases an object's engine objects (its packet handle, its value) and its
// native part at once; the object stays, and every later method call on it, or its use as an
// argument, throws Error "<class> was destroyed: ..." with code 'TARVO_DESTROYED' (Destroy
// again does nothing; the Is* functions still answer for its class). Each object reports the
// engine memory it holds to V8 as external memory, so the collector runs under that pressure:
// an object collected without Destroy gives its engine objects back at the module's next sweep
// of collected objects, without waiting for the event loop, and only its small native part
// waits for a finaliser, which Node runs from the event loop. So a loop that never yields and
// never calls Destroy keeps about 0.5 KB per transaction of
// `ctx = ctx.ExecuteTransaction(e, '', t).GetPacket()` (two objects) until it yields: 45 MB
// over 90,000 transactions, measured; with Destroy, or yielding now and then, it stays flat.
// 5,000 dropped values of 900 entries each (about 0.4 MB of engine memory apiece) stay under
// 200 MB of resident size, yielding or not. The module loads on the main thread only.

/** What a value argument takes: a value object, or a string, number or boolean converted to one. */
export type Convertible = TarvoValue | string | number | boolean;

/** Creates the process-wide environment and fixes the test mode for good; false when it existed. */
export function Initialize(testMode: boolean): boolean;
/** A sealed packet that runs no code. */
export function EmptyPacket(secure: boolean): TarvoPacketContext;
/**
 * The packet of a program: runs the unit's main code, seals, then runs its "__init" transaction
 * (if any) with the initial argument. entropy: 512 hexadecimal digits (any string in test mode).
 * time: a TIME value; test mode ignores it, but refuses in both modes (TypeError) a value that
 * never crosses into a packet, such as a function.
 */
export function CreatePacket(unit: TarvoEvaluationUnit, seriesName: string, entropy: string, time: Convertible,
  secure: boolean, initialArgument: Convertible): TarvoPacketContext;
/** Whether object was made as a value (a destroyed one included); never throws. */
export function IsTarvoValue(object: unknown): boolean;
export function IsTarvoPacketContext(object: unknown): boolean;
export function IsTarvoEvaluationUnit(object: unknown): boolean;
/** The current time as a TIME value bound to no packet. */
export function SystemTime(): TarvoValue;
/** A time text parsed into a TIME value bound to no packet. */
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

/** A loaded evaluation unit, named by its hash. */
export class TarvoEvaluationUnit {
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
  /** An empty context; arguments are ignored. */
  constructor(...ignored: unknown[]);
  /** Releases the packet handle now; every later use throws code 'TARVO_DESTROYED'. Repeating it does nothing. */
  Destroy(): void;
  /** Reads a value byte form held by a BINARY value (as written by TarvoValue#Serialize). */
  ParseValue(bytes: Convertible): TarvoValue;
  ParseValueFromJSON(json: string): TarvoValue;
  /** An empty dictionary. */
  CreateDictionary(): TarvoValue;
  NewBinaryFromHex(hex: string): TarvoValue;
  /** A BINARY value of a copy of the bytes. */
  NewBinaryFromBuffer(bytes: Buffer): TarvoValue;
  /**
   * Runs the transaction the envelope names on a copy of the packet. The result is bound to the new
   * sealed packet (read it with GetPacket), or to this one for a read-only transaction. entropy and
   * time are checked as for CreatePacket: their types in both modes, their contents outside test mode.
   */
  ExecuteTransaction(envelope: Convertible, entropy: string, time: Convertible): TarvoValue;
  /**
   * Calls a global or built-in function on a throw-away copy of the packet; refused on a secure packet.
   * The built-in functions only a grab reaches (_read, _read_or_abort) are refused when the host
   * applies them, here or through TarvoValue#Reduce: ParseValue reads a value byte form.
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
  /**
   * No arguments: an empty value. A string becomes STRING, a whole number within the signed 64-bit
   * range INTEGER (fractions dropped), a boolean TRUE or FALSE, undefined and null NIL; bound to
   * the packet of the context given second.
   */
  constructor(convertible?: string | number | boolean | null, packet?: TarvoPacketContext);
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
  /** A context on the value's packet (empty when it has none). */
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
