'use strict';
// The engine from JavaScript: load the counter program, make its packet, run a
// state-changing and a read-only transaction, read the results and what the program
// printed, and carry the packet through its byte form.
const path = require('node:path');
let tarvo;
try {
  tarvo = require('..');
} catch (error) {
  if (error.code !== 'TARVO_NOT_BUILT') throw error;
  console.error(error.message);
  process.exit(1);
}
const { TarvoEvaluationUnit, TarvoPacketContext } = tarvo;
const root = path.join(__dirname, '..'); // the repository's top folder

tarvo.Initialize(false); // outside test mode: every packet and transaction needs entropy and a time

function demo() {
  const entropy = () => tarvo.GetRandomBytes(256).GetBinary().toString('hex'); // 512 hex digits
  const request = (ctx, name) => ctx.CreateDictionary().Mutate('name', name); // what the decoder reads

  const unit = TarvoEvaluationUnit.LoadFromFile(path.join(root, 'test', 'fixtures', 'units', 'counter.vorno'));
  const packet = tarvo.CreatePacket(unit, 'demo', entropy(), tarvo.SystemTime(), false, 0); // runs "__init"
  console.log(`packet ${packet.GetContainerID().Visualize()}: transactions ${packet.TransactionsList().join(', ')}`);

  const inc = packet.ExecuteTransaction(request(packet, 'inc'), entropy(), tarvo.SystemTime());
  const next = inc.GetPacket(); // the new sealed packet; `packet` itself never changes
  const get = (ctx) => ctx.ExecuteTransaction(request(ctx, 'get'), entropy(), tarvo.SystemTime()).GetNumber();
  console.log(`"inc" returned ${inc.Visualize()}; "get" reads ${get(next)} now, ${get(packet)} on the old packet`);
  console.log(`the request's keys: ${request(next, 'get').GetKeys().map((k) => k.Visualize()).join(', ')}`);
  console.log(`the program printed: ${JSON.stringify(tarvo.GetStdoutContents())}`);

  const bytes = next.Serialize();
  const reloaded = TarvoPacketContext.LoadFromContents(bytes);
  const same = reloaded.GetHash().Equals(next.GetHash());
  console.log(`byte form: ${bytes.length} bytes, reloaded with ${same ? 'the same' : 'ANOTHER'} hash ${reloaded.GetHash().Visualize()}`);
  if (!same) process.exitCode = 1;
}

try {
  demo();
} catch (error) {
  // The engine layer that runs transactions may be missing from a partial build: say so.
  if (!String(error.message).includes('Transactions are not available')) throw error;
  console.log(`this build does not run transactions yet: ${error.message.split('\n')[0]}`);
}
