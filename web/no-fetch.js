// Put before the program's own code (--pre-js), inside its scope: the
// program carries its WebAssembly (SINGLE_FILE), yet emscripten's loader
// would fetch it as a data: URL when the browser has fetch. With no fetch in
// this scope, the loader decodes it in place: the page requests nothing.
// eslint-disable-next-line no-unused-vars
var fetch;
