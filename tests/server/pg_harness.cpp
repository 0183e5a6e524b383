// A PostgreSQL cluster for a test that is not a C++ program (the Windows programs under wine):
// made as the suites here make theirs, its schema in place, a station role of a workshop and an
// auditor; then one line each on standard output, "port N", "ca PATH", "other_ca PATH",
// "passfile PATH", and "ready" last. It stays up until its standard input ends (the script
// closed it, or died), then stops the cluster and removes its folder.
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>

#include "Connection.h"
#include "PgServer.h"
#include "ServerSchema.h"

int main() {
  try {
    TPgServer server;
    server.AddRole("dono", "CREATEROLE");
    server.Sql("CREATE DATABASE vestrel OWNER dono");
    TServerConnection owner(ParseServerUrl(server.Url("dono", "vestrel")));
    ServerInit(owner);
    server.AddRole("bancada", "IN ROLE vestrel_station");
    server.AddRole("auditora", "IN ROLE vestrel_auditor");
    const TServerResult r = QueryAndWait(
        owner, "INSERT INTO vestrel.workshop_member VALUES ('bancada', 'Oficina Centro')");
    if (!r.Ok()) throw std::runtime_error(r.Error().Message);
    owner.Close();
    std::cout << "port " << server.Port() << "\nca " << server.CaFile() << "\nother_ca "
              << server.OtherCaFile() << "\npassfile " << server.PassFile() << "\nready"
              << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pg-harness: %s\n", e.what());
    return 1;
  }
}
