#include "util/ProcessoExterno.h"

#include <QProcessEnvironment>

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>
#include <windows.h>

using namespace Qt::StringLiterals;

// Windows: CreateProcessW with a command line quoted so that the child's
// CommandLineToArgvW gives back the very same list, no window, normal
// priority, no inherited handles (the child has no console of its own to
// write to, so nothing it prints can block it). Every child belongs to one
// job object of the program that kills its processes when the job's last
// handle closes: the program's end, however it ends, also ends gbak/rclone.

namespace {

// Quotes one argument by the rules of CommandLineToArgvW / the C runtime.
QString Citar(const QString &AArg)
{
    if (!AArg.isEmpty() && !AArg.contains(QLatin1Char(' ')) && !AArg.contains(QLatin1Char('\t'))
        && !AArg.contains(QLatin1Char('\n')) && !AArg.contains(QLatin1Char('\v'))
        && !AArg.contains(QLatin1Char('"')))
        return AArg;
    QString R = u"\""_s;
    int Barras = 0;
    for (const QChar C : AArg) {
        if (C == QLatin1Char('\\')) {
            ++Barras;
            continue;
        }
        if (C == QLatin1Char('"')) {
            R += QString(Barras * 2 + 1, QLatin1Char('\\'));
            R += QLatin1Char('"');
        } else {
            R += QString(Barras, QLatin1Char('\\'));
            R += C;
        }
        Barras = 0;
    }
    R += QString(Barras * 2, QLatin1Char('\\'));
    R += QLatin1Char('"');
    return R;
}

// Unicode environment block: NAME=value\0 ... \0\0, sorted by name as Windows expects.
std::vector<wchar_t> MontarAmbiente(const QStringList &AAmbienteExtra)
{
    QProcessEnvironment Amb = QProcessEnvironment::systemEnvironment();
    for (const QString &Par : AAmbienteExtra) {
        const qsizetype Igual = Par.indexOf(QLatin1Char('='), 1);
        if (Igual <= 0)
            continue;
        Amb.insert(Par.left(Igual), Par.mid(Igual + 1));
    }
    QStringList Lista = Amb.toStringList();
    std::sort(Lista.begin(), Lista.end(), [](const QString &A, const QString &B) {
        return A.compare(B, Qt::CaseInsensitive) < 0;
    });
    std::vector<wchar_t> Bloco;
    for (const QString &Item : Lista) {
        const std::wstring W = Item.toStdWString();
        Bloco.insert(Bloco.end(), W.begin(), W.end());
        Bloco.push_back(L'\0');
    }
    Bloco.push_back(L'\0');
    if (Bloco.size() == 1)
        Bloco.push_back(L'\0');
    return Bloco;
}

// Children being waited for, and whether InterromperTodos ended them. A
// handle leaves the list before it is closed.
std::mutex GMutexFilhos;
std::map<HANDLE, bool> GFilhos;

// The program's job object, created on first use and held until the process
// ends (the system closes the handle then, killing what is still in it).
HANDLE TrabalhoDoPrograma()
{
    static const HANDLE Job = [] {
        HANDLE J = CreateJobObjectW(nullptr, nullptr);
        if (J) {
            JOBOBJECT_EXTENDED_LIMIT_INFORMATION Info;
            ZeroMemory(&Info, sizeof(Info));
            Info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
            if (!SetInformationJobObject(J, JobObjectExtendedLimitInformation, &Info, sizeof(Info))) {
                CloseHandle(J);
                J = nullptr;
            }
        }
        return J;
    }();
    return Job;
}

} // namespace

TResultadoProcesso TProcessoExterno::ExecutarPlataforma(const QString &APrograma, const QStringList &AArgumentos,
                                                        const QStringList &AAmbienteExtra, qint64 ALimiteMs,
                                                        const QString &AArquivoSaida)
{
    TResultadoProcesso R;

    // The output file is the only handle the child inherits.
    HANDLE Saida = INVALID_HANDLE_VALUE;
    if (!AArquivoSaida.isEmpty()) {
        SECURITY_ATTRIBUTES Sa;
        ZeroMemory(&Sa, sizeof(Sa));
        Sa.nLength = sizeof(Sa);
        Sa.bInheritHandle = TRUE;
        Saida = CreateFileW(reinterpret_cast<LPCWSTR>(AArquivoSaida.utf16()), GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &Sa, TRUNCATE_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
        if (Saida == INVALID_HANDLE_VALUE) {
            R.CodigoErroSistema = static_cast<int>(GetLastError());
            return R;
        }
    }
    struct TFecharSaida {
        HANDLE &H;
        ~TFecharSaida()
        {
            if (H != INVALID_HANDLE_VALUE)
                CloseHandle(H);
        }
    } FecharSaida{Saida};

    QString Linha = Citar(APrograma);
    for (const QString &A : AArgumentos) {
        Linha += QLatin1Char(' ');
        Linha += Citar(A);
    }
    std::wstring LinhaW = Linha.toStdWString();
    std::vector<wchar_t> LinhaBuf(LinhaW.begin(), LinhaW.end());
    LinhaBuf.push_back(L'\0');
    std::vector<wchar_t> Ambiente = MontarAmbiente(AAmbienteExtra);

    STARTUPINFOW Si;
    ZeroMemory(&Si, sizeof(Si));
    Si.cb = sizeof(Si);
    Si.dwFlags = STARTF_USESHOWWINDOW;
    Si.wShowWindow = SW_HIDE;
    std::vector<char> ListaAtributos;
    STARTUPINFOEXW SiEx;
    ZeroMemory(&SiEx, sizeof(SiEx));
    DWORD Extra = 0;
    if (Saida != INVALID_HANDLE_VALUE) {
        Si.dwFlags |= STARTF_USESTDHANDLES;
        Si.hStdInput = nullptr;
        Si.hStdOutput = Saida;
        Si.hStdError = Saida;
        SIZE_T Tamanho = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &Tamanho);
        ListaAtributos.resize(Tamanho);
        auto *Lista = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(ListaAtributos.data());
        if (!InitializeProcThreadAttributeList(Lista, 1, 0, &Tamanho)
            || !UpdateProcThreadAttribute(Lista, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &Saida, sizeof(HANDLE),
                                          nullptr, nullptr)) {
            R.CodigoErroSistema = static_cast<int>(GetLastError());
            return R;
        }
        Si.cb = sizeof(SiEx);
        SiEx.StartupInfo = Si;
        SiEx.lpAttributeList = Lista;
        Extra = EXTENDED_STARTUPINFO_PRESENT;
    }
    PROCESS_INFORMATION Pi;
    ZeroMemory(&Pi, sizeof(Pi));

    // lpApplicationName stays null so that a program without a path is looked up as usual.
    const bool Herdar = Saida != INVALID_HANDLE_VALUE;
    const BOOL Ok = CreateProcessW(nullptr, LinhaBuf.data(), nullptr, nullptr, Herdar ? TRUE : FALSE,
                                   CREATE_NO_WINDOW | NORMAL_PRIORITY_CLASS | CREATE_UNICODE_ENVIRONMENT
                                       | CREATE_SUSPENDED | Extra,
                                   Ambiente.data(), nullptr,
                                   Herdar ? &SiEx.StartupInfo : &Si, &Pi);
    if (Herdar)
        DeleteProcThreadAttributeList(reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(ListaAtributos.data()));
    if (!Ok) {
        R.CodigoErroSistema = static_cast<int>(GetLastError());
        return R;
    }
    // Into the job before it runs a single instruction, so nothing it starts
    // escapes the job either.
    const HANDLE Job = TrabalhoDoPrograma();
    if (!Job || !AssignProcessToJobObject(Job, Pi.hProcess)) {
        R.CodigoErroSistema = static_cast<int>(Job ? GetLastError() : ERROR_INVALID_HANDLE);
        TerminateProcess(Pi.hProcess, 1);
        CloseHandle(Pi.hThread);
        CloseHandle(Pi.hProcess);
        return R;
    }
    ResumeThread(Pi.hThread);
    R.Iniciou = true;
    CloseHandle(Pi.hThread);
    {
        std::lock_guard<std::mutex> L(GMutexFilhos);
        GFilhos[Pi.hProcess] = false;
    }

    const DWORD Espera = ALimiteMs < 0 ? INFINITE
                                       : static_cast<DWORD>(std::min<qint64>(ALimiteMs, INFINITE - 1));
    const DWORD W = WaitForSingleObject(Pi.hProcess, Espera);
    bool Interrompido = false;
    {
        std::lock_guard<std::mutex> L(GMutexFilhos);
        Interrompido = GFilhos[Pi.hProcess];
        GFilhos.erase(Pi.hProcess);
    }
    if (W == WAIT_OBJECT_0) {
        DWORD Codigo = 0;
        GetExitCodeProcess(Pi.hProcess, &Codigo);
        R.Interrompido = Interrompido;
        R.CodigoSaida = Interrompido ? 1 : static_cast<int>(Codigo);
    } else {
        TerminateProcess(Pi.hProcess, 1);
        WaitForSingleObject(Pi.hProcess, 5000);
        R.TempoEsgotado = true;
        R.CodigoSaida = 1;
    }
    CloseHandle(Pi.hProcess);
    return R;
}

void TProcessoExterno::InterromperTodos()
{
    std::lock_guard<std::mutex> L(GMutexFilhos);
    for (auto &[Processo, Interrompido] : GFilhos) {
        Interrompido = true;
        TerminateProcess(Processo, 1);
    }
}
