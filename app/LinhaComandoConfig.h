#pragma once

#include <QStringList>

// The configuration switches, run without window or tray:
//   /exportar-config <arquivo.json> [--com-senhas]
//   /importar-config <arquivo.json>
//   /verificar-config
// Each one claims the program's database like the program does (refusing
// while the program or the service works on it), does its work and ends.
// Exit code 0 when all went well, 1 on errors or problems found, 2 for a
// command line that cannot be understood.
class TLinhaComandoConfig
{
public:
    static bool EhComando(const QStringList &AArgumentos);
    static int Executar(const QStringList &AArgumentos);

    // What the settings window's validation says about the stored settings,
    // one problem per entry (empty when there is none).
    static QStringList ProblemasDaConfiguracao();
};
