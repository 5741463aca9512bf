#pragma once

namespace morvane::server {

// Performs every module's initialisation, in this order: the identifier source, the
// direction tables, the settings search paths, then the registration of every loadable
// kind (each logs its own line). The entry point calls it before "Starting Morvane
// server..."; test fixtures that need the registry or the world tables call it too.
// Runs the steps once per process; later calls return at once. Call it from one thread
// before starting others that depend on it.
void Initialise();
// Initialise for the server itself: the same, except that the help kind is left to
// RegisterHelp, which the entry point calls once the settings turn help on, so that
// without them the registry logs only its six kinds. A process calls one of the two.
void InitialiseServer();
// Registers the help kind; once per process, however often it is called.
void RegisterHelp();

}  // namespace morvane::server
