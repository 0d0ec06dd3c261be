#include "store/DmBackup.h"

TConfiguracao TDmBackup::LerConfiguracaoGeral()
{
    return TLeituraConfiguracao::DeConjuntos(LerConfig(), LerDestinos());
}

TConfiguracao TDmBackup::LerConfiguracao()
{
    TConfiguracao C = LerConfiguracaoGeral();
    const TRowSet Grupos = LerGruposPasta();
    for (int I = 0; I < Grupos.RecordCount(); ++I) {
        TGrupoConfig G = TLeituraConfiguracao::LerGrupo(Grupos, I);
        if (G.Ativo)
            G.Pastas = TLeituraConfiguracao::LerPastas(LerPastasPorGrupo(G.Id));
        C.Grupos << G;
    }
    C.DocsFiscais = TLeituraConfiguracao::LerDocsFiscais(LerDocsFiscais());
    return C;
}
