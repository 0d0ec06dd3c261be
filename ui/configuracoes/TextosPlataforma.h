#pragma once

#include <QString>

// Words of the configuration window that name the platform's programs and
// file kinds, and how the platform compares paths.
namespace TTextosPlataforma {

QString NomeGbak();              // gbak's file name, for messages
QString RotuloGbak();            // caption of the gbak path field
QString TituloLocalizarGbak();   // title of the gbak file dialog
QString FiltroGbak();
QString InicioGbak();            // where the gbak dialog starts when the field is empty
QString RotuloRclone();
QString FiltroRclone();
Qt::CaseSensitivity CaixaCaminhos();

} // namespace TTextosPlataforma
