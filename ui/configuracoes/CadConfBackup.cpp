#include "ui/configuracoes/CadConfBackup.h"

using namespace Qt::StringLiterals;

TCadConfBackup::TCadConfBackup(QWidget *AParent) : QDialog(AParent)
{
    setObjectName(u"CadConfBackup"_s);
    setWindowTitle(u"Configurações do Backup"_s);
}

TCadConfBackup::~TCadConfBackup() = default;
