<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>Advice</name>
    <message>
        <source>; the link is losing packets ({} requests were sent again)</source>
        <translation>; die Verbindung verliert Pakete ({} Anfragen wurden erneut gesendet)</translation>
    </message>
    <message>
        <source>the unit stopped answering while {}{}</source>
        <translation>die Einheit antwortete nicht mehr beim {}{}</translation>
    </message>
    <message>
        <source>check the cable and the switch, then </source>
        <translation>Kabel und Switch prüfen, dann </translation>
    </message>
    <message>
        <source>the unit may be erased and waits in its boot loader: {}Program again</source>
        <translation>die Einheit ist vielleicht gelöscht und wartet in ihrem Bootloader: {}erneut programmieren</translation>
    </message>
    <message>
        <source>the unit is erased and waits in its boot loader: {}Program again</source>
        <translation>die Einheit ist gelöscht und wartet in ihrem Bootloader: {}erneut programmieren</translation>
    </message>
    <message>
        <source>the unit is programmed but not verified and waits in its boot loader: {}Program again</source>
        <translation>die Einheit ist programmiert, aber nicht verifiziert, und wartet in ihrem Bootloader: {}erneut programmieren</translation>
    </message>
    <message>
        <source>nothing was erased; the unit waits in its boot loader: {}try again</source>
        <translation>nichts wurde gelöscht; die Einheit wartet in ihrem Bootloader: {}erneut versuchen</translation>
    </message>
    <message>
        <source>the unit never answered</source>
        <translation>die Einheit hat nie geantwortet</translation>
    </message>
    <message>
        <source>check power, cable and address; this tool cannot tell a unit that is off from one whose boot loader does not start: if it is on and cabled, power it off and on and Program again</source>
        <translation>Stromversorgung, Kabel und Adresse prüfen; dieses Programm kann eine ausgeschaltete Einheit nicht von einer unterscheiden, deren Bootloader nicht startet: ist sie eingeschaltet und verkabelt, sie aus- und wieder einschalten und erneut programmieren</translation>
    </message>
    <message>
        <source>, as in its last attempt</source>
        <translation>, wie beim letzten Versuch</translation>
    </message>
    <message>
        <source>, though this unit was verified before</source>
        <translation>, obwohl diese Einheit früher verifiziert wurde</translation>
    </message>
    <message>
        <source>; its flash is likely defective</source>
        <translation>; ihr Flash ist wahrscheinlich defekt</translation>
    </message>
    <message>
        <source>set the unit aside for repair; it waits in its boot loader with an unverified image</source>
        <translation>die Einheit zur Reparatur aussortieren; sie wartet in ihrem Bootloader mit einem nicht verifizierten Abbild</translation>
    </message>
    <message>
        <source>the unit waits in its boot loader with an unverified image: Program again; a second mismatch on this unit points to defective flash</source>
        <translation>die Einheit wartet in ihrem Bootloader mit einem nicht verifizierten Abbild: erneut programmieren; eine zweite Abweichung bei dieser Einheit deutet auf defekten Flash</translation>
    </message>
    <message>
        <source>check this computer&apos;s network settings (route, firewall), then try again</source>
        <translation>die Netzwerkeinstellungen dieses Rechners prüfen (Route, Firewall), dann erneut versuchen</translation>
    </message>
    <message>
        <source>the unit is programmed but not verified and waits in its boot loader: check the cable and the switch (replies came late or repeated), then Program again</source>
        <translation>die Einheit ist programmiert, aber nicht verifiziert, und wartet in ihrem Bootloader: Kabel und Switch prüfen (Antworten kamen spät oder doppelt), dann erneut programmieren</translation>
    </message>
    <message>
        <source>a port or system error: {}</source>
        <translation>ein Port- oder Systemfehler: {}</translation>
    </message>
    <message>
        <source>no reason given</source>
        <translation>ohne angegebenen Grund</translation>
    </message>
    <message>
        <source>nothing reached the unit: fix this computer&apos;s side, then try again</source>
        <translation>nichts hat die Einheit erreicht: die Seite dieses Rechners beheben, dann erneut versuchen</translation>
    </message>
    <message>
        <source>correct the address or the file</source>
        <translation>Adresse oder Datei korrigieren</translation>
    </message>
    <message>
        <source>the run was stopped</source>
        <translation>der Lauf wurde gestoppt</translation>
    </message>
    <message>
        <source>the run was stopped before this unit&apos;s turn</source>
        <translation>der Lauf wurde gestoppt, bevor diese Einheit an der Reihe war</translation>
    </message>
    <message>
        <source>nothing was sent to it</source>
        <translation>nichts wurde an sie gesendet</translation>
    </message>
    <message>
        <source>wait for that run to end, or check that no other station or window works on this address</source>
        <translation>warten, bis dieser Lauf endet, oder prüfen, dass keine andere Station und kein anderes Fenster mit dieser Adresse arbeitet</translation>
    </message>
    <message>
        <source>nothing was erased: check the unit&apos;s label against the unit itself; where the unit is right and its old data may go, program it with --rewrite-unit-data</source>
        <translation>nichts wurde gelöscht: das Etikett der Einheit mit der Einheit selbst vergleichen; ist die Einheit richtig und dürfen ihre alten Daten weg, sie mit --rewrite-unit-data programmieren</translation>
    </message>
    <message>
        <source>try again</source>
        <translation>erneut versuchen</translation>
    </message>
</context>
<context>
    <name>Downgrade</name>
    <message>
        <source>Not programmed: downgrade declined</source>
        <translation>Nicht programmiert: Downgrade abgelehnt</translation>
    </message>
    <message>
        <source>{} got {} {} at {} ({}), and this release is {}, lower.

Program {} {} all the same?</source>
        <translation>{} erhielt {} {} um {} ({}), und dieses Release ist {}, niedriger.

Trotzdem {} {} programmieren?</translation>
    </message>
    <message>
        <source>{} got {} {} at {} ({}); this release is {}, lower. Nothing was sent to it.
Next: program it with {} or later, or press Program again and answer Yes to give it {} all the same.</source>
        <translation>{} erhielt {} {} um {} ({}); dieses Release ist {}, niedriger. Nichts wurde an sie gesendet.
Weiter: sie mit {} oder neuer programmieren, oder erneut Programmieren drücken und mit Ja antworten, um ihr trotzdem {} zu geben.</translation>
    </message>
    <message>
        <source>Not programmed</source>
        <translation>Nicht programmiert</translation>
    </message>
</context>
<context>
    <name>Enter</name>
    <message>
        <source>{} waits: Enter gives it to the selected row once this run ends</source>
        <translation>{} wartet: Enter gibt sie der gewählten Zeile, sobald dieser Lauf endet</translation>
    </message>
    <message>
        <source>{} waits: Enter programs it once this run ends</source>
        <translation>{} wartet: Enter programmiert sie, sobald dieser Lauf endet</translation>
    </message>
    <message>
        <source>Enter gives {} to the selected row</source>
        <translation>Enter gibt {} der gewählten Zeile</translation>
    </message>
    <message>
        <source>Retry runs the 1 unit that did not succeed</source>
        <translation>Wiederholen führt die 1 Einheit ohne Erfolg erneut aus</translation>
    </message>
    <message>
        <source>Retry runs the {} units that did not succeed</source>
        <translation>Wiederholen führt die {} Einheiten ohne Erfolg erneut aus</translation>
    </message>
    <message>
        <source>Enter and Retry program {}</source>
        <translation>Enter und Wiederholen programmieren {}</translation>
    </message>
    <message>
        <source>Enter programs {}</source>
        <translation>Enter programmiert {}</translation>
    </message>
    <message>
        <source>Retry {}</source>
        <translation>Wiederholen {}</translation>
    </message>
</context>
<context>
    <name>File card</name>
    <message>
        <source>{} bytes on disk, {} data bytes</source>
        <translation>{} Bytes auf der Platte, {} Datenbytes</translation>
    </message>
    <message>
        <source>range 0x{:08X}, {} bytes, CRC 0x{:04X}</source>
        <translation>Bereich 0x{:08X}, {} Bytes, CRC 0x{:04X}</translation>
    </message>
    <message>
        <source>; {} are sent but cannot be verified</source>
        <translation>; {} werden gesendet, können aber nicht verifiziert werden</translation>
    </message>
    <message>
        <source>; the device can verify every byte</source>
        <translation>; das Gerät kann jedes Byte verifizieren</translation>
    </message>
</context>
<context>
    <name>Number</name>
    <message>
        <source>,</source>
        <translation>.</translation>
    </message>
</context>
<context>
    <name>Outcome</name>
    <message>
        <source>interrupted</source>
        <translation>unterbrochen</translation>
    </message>
    <message>
        <source>not started</source>
        <translation>nicht gestartet</translation>
    </message>
    <message>
        <source>local failure</source>
        <translation>lokaler Fehler</translation>
    </message>
    <message>
        <source>port failed</source>
        <translation>Port-Fehler</translation>
    </message>
    <message>
        <source>invalid input</source>
        <translation>ungültige Eingabe</translation>
    </message>
    <message>
        <source>busy</source>
        <translation>belegt</translation>
    </message>
    <message>
        <source>verification failed</source>
        <translation>Verifikation fehlgeschlagen</translation>
    </message>
    <message>
        <source>unit data differs</source>
        <translation>Einheitendaten abweichend</translation>
    </message>
    <message>
        <source>no response</source>
        <translation>keine Antwort</translation>
    </message>
    <message>
        <source>partly verified</source>
        <translation>teilweise verifiziert</translation>
    </message>
    <message>
        <source>verified</source>
        <translation>verifiziert</translation>
    </message>
    <message>
        <source>up to date</source>
        <translation>aktuell</translation>
    </message>
    <message>
        <source>reset sent</source>
        <translation>Reset gesendet</translation>
    </message>
    <message>
        <source>connected</source>
        <translation>verbunden</translation>
    </message>
    <message>
        <source>valid</source>
        <translation>gültig</translation>
    </message>
</context>
<context>
    <name>Phase</name>
    <message>
        <source>rebooting</source>
        <translation>Neustarten</translation>
    </message>
    <message>
        <source>Rebooting</source>
        <translation>Neustart</translation>
    </message>
    <message>
        <source>waiting for boot loader</source>
        <translation>Warten auf den Bootloader</translation>
    </message>
    <message>
        <source>Waiting for boot loader</source>
        <translation>Warten auf den Bootloader</translation>
    </message>
    <message>
        <source>checking what the device holds</source>
        <translation>Prüfen des Geräteinhalts</translation>
    </message>
    <message>
        <source>Checking what the device holds</source>
        <translation>Prüfen, was das Gerät enthält</translation>
    </message>
    <message>
        <source>erasing</source>
        <translation>Löschen</translation>
    </message>
    <message>
        <source>Erasing</source>
        <translation>Löschen</translation>
    </message>
    <message>
        <source>programming</source>
        <translation>Programmieren</translation>
    </message>
    <message>
        <source>Programming</source>
        <translation>Programmieren</translation>
    </message>
    <message>
        <source>verifying</source>
        <translation>Verifizieren</translation>
    </message>
    <message>
        <source>Verifying</source>
        <translation>Verifizieren</translation>
    </message>
</context>
<context>
    <name>Port</name>
    <message>
        <source>Socket creation failed!</source>
        <translation>Socket konnte nicht erstellt werden!</translation>
    </message>
    <message>
        <source>Socket Error</source>
        <translation>Socket-Fehler</translation>
    </message>
</context>
<context>
    <name>Progress</name>
    <message>
        <source>: no answer, sending again ({}/{})</source>
        <translation>: keine Antwort, erneutes Senden ({}/{})</translation>
    </message>
    <message>
        <source>Programming: {:.0f}%</source>
        <translation>Programmieren: {:.0f} %</translation>
    </message>
    <message>
        <source>; no answer to some frames, {} sent again</source>
        <translation>; keine Antwort auf einige Frames, {} erneut gesendet</translation>
    </message>
    <message>
        <source>Waiting for boot loader: {} s left</source>
        <translation>Warten auf den Bootloader: noch {} s</translation>
    </message>
    <message>
        <source>{} of {} units ended; {} running</source>
        <translation>{} von {} Einheiten beendet; {} laufen</translation>
    </message>
</context>
<context>
    <name>Result</name>
    <message>
        <source> (the file&apos;s own CRC is 0x{:04X})</source>
        <translation> (die eigene CRC der Datei ist 0x{:04X})</translation>
    </message>
    <message>
        <source>; the link lost {} of {} requests or their replies: check the cable and the switch</source>
        <translation>; die Verbindung verlor {} von {} Anfragen oder deren Antworten: Kabel und Switch prüfen</translation>
    </message>
    <message>
        <source>Verified: {}CRC 0x{:04X}{}, {:.1f} s; the new firmware was started{}{}</source>
        <translation>Verifiziert: {}CRC 0x{:04X}{}, {:.1f} s; die neue Firmware wurde gestartet{}{}</translation>
    </message>
    <message>
        <source>the file with the unit&apos;s data, </source>
        <translation>die Datei mit den Daten der Einheit, </translation>
    </message>
    <message>
        <source>; {} were sent but cannot be verified</source>
        <translation>; {} wurden gesendet, können aber nicht verifiziert werden</translation>
    </message>
    <message>
        <source>Verification failed: {}; the application was not started</source>
        <translation>Verifikation fehlgeschlagen: {}; die Anwendung wurde nicht gestartet</translation>
    </message>
    <message>
        <source>The device holds what it can check (CRC 0x{:04X}); {} cannot be checked</source>
        <translation>Das Gerät enthält, was es prüfen kann (CRC 0x{:04X}); {} können nicht geprüft werden</translation>
    </message>
    <message>
        <source>Failed: no response from the device</source>
        <translation>Fehlgeschlagen: keine Antwort vom Gerät</translation>
    </message>
    <message>
        <source>Failed: could not send to the device: </source>
        <translation>Fehlgeschlagen: Senden an das Gerät nicht möglich: </translation>
    </message>
    <message>
        <source>Failed: the UDP port could not be opened</source>
        <translation>Fehlgeschlagen: der UDP-Port konnte nicht geöffnet werden</translation>
    </message>
    <message>
        <source>Failed: the UDP port could not be opened: </source>
        <translation>Fehlgeschlagen: der UDP-Port konnte nicht geöffnet werden: </translation>
    </message>
    <message>
        <source>Not started: check the address and the firmware file</source>
        <translation>Nicht gestartet: Adresse und Firmware-Datei prüfen</translation>
    </message>
    <message>
        <source>Failed: a local error stopped the run</source>
        <translation>Fehlgeschlagen: ein lokaler Fehler hat den Lauf beendet</translation>
    </message>
    <message>
        <source>The reboot request was sent</source>
        <translation>Die Neustart-Anfrage wurde gesendet</translation>
    </message>
    <message>
        <source>Already up to date: CRC 0x{:04X}; the device was started</source>
        <translation>Bereits aktuell: CRC 0x{:04X}; das Gerät wurde gestartet</translation>
    </message>
    <message>
        <source>A boot loader is running; its reply carried no version</source>
        <translation>Ein Bootloader läuft; seine Antwort enthielt keine Version</translation>
    </message>
    <message>
        <source>Boot loader {} is running</source>
        <translation>Bootloader {} läuft</translation>
    </message>
    <message>
        <source>Not started</source>
        <translation>Nicht gestartet</translation>
    </message>
    <message>
        <source>Busy: another run holds this unit</source>
        <translation>Belegt: ein anderer Lauf hält diese Einheit</translation>
    </message>
    <message>
        <source>Refused: {}; nothing was erased</source>
        <translation>Abgelehnt: {}; nichts wurde gelöscht</translation>
    </message>
    <message>
        <source>the unit holds other unit data than its record</source>
        <translation>die Einheit enthält andere Einheitendaten als ihr Eintrag</translation>
    </message>
    <message>
        <source>The file is valid</source>
        <translation>Die Datei ist gültig</translation>
    </message>
    <message>
        <source>Interrupted while asking the application to reboot: the device may now be starting its boot loader</source>
        <translation>Unterbrochen bei der Bitte an die Anwendung, neu zu starten: das Gerät startet jetzt vielleicht seinen Bootloader</translation>
    </message>
    <message>
        <source>Interrupted while waiting for the boot loader: the device may be left in its boot loader</source>
        <translation>Unterbrochen beim Warten auf den Bootloader: das Gerät bleibt vielleicht in seinem Bootloader</translation>
    </message>
    <message>
        <source>Interrupted while checking what the device holds: nothing was erased; the device is left in its boot loader</source>
        <translation>Unterbrochen beim Prüfen des Geräteinhalts: nichts wurde gelöscht; das Gerät bleibt in seinem Bootloader</translation>
    </message>
    <message>
        <source>Interrupted while {}: the device is left in its boot loader without a verified application; program it again</source>
        <translation>Unterbrochen beim {}: das Gerät bleibt ohne verifizierte Anwendung in seinem Bootloader; erneut programmieren</translation>
    </message>
    <message>
        <source>Interrupted</source>
        <translation>Unterbrochen</translation>
    </message>
</context>
<context>
    <name>Shift</name>
    <message>
        <source>{} at {}</source>
        <translation>{} an {}</translation>
    </message>
    <message>
        <source>, not recorded</source>
        <translation>, nicht aufgezeichnet</translation>
    </message>
    <message>
        <source>This shift: no unit yet</source>
        <translation>Diese Schicht: noch keine Einheit</translation>
    </message>
    <message>
        <source>This shift: {} passed, {} failed</source>
        <translation>Diese Schicht: {} bestanden, {} fehlgeschlagen</translation>
    </message>
    <message>
        <source>, {} stopped</source>
        <translation>, {} gestoppt</translation>
    </message>
    <message>
        <source>; {} retried</source>
        <translation>; {} wiederholt</translation>
    </message>
</context>
<context>
    <name>Tile</name>
    <message>
        <source>
Release </source>
        <translation>
Release </translation>
    </message>
    <message>
        <source>Not recorded: </source>
        <translation>Nicht aufgezeichnet: </translation>
    </message>
    <message>
        <source>The run history could not be written ({}): this run is in no history row. Fix the history before the next unit.
</source>
        <translation>Der Laufverlauf konnte nicht geschrieben werden ({}): dieser Lauf steht in keiner Verlaufszeile. Den Verlauf vor der nächsten Einheit beheben.
</translation>
    </message>
    <message>
        <source> — the link is losing packets</source>
        <translation> — die Verbindung verliert Pakete</translation>
    </message>
    <message>
        <source>Attempt {} · </source>
        <translation>Versuch {} · </translation>
    </message>
    <message>
        <source>; boot loader {}</source>
        <translation>; Bootloader {}</translation>
    </message>
    <message>
        <source>; stopped while {}</source>
        <translation>; gestoppt beim {}</translation>
    </message>
    <message>
        <source>
Unit data: </source>
        <translation>
Einheitendaten: </translation>
    </message>
    <message>
        <source>
Why: {}.
Next: {}.</source>
        <translation>
Warum: {}.
Weiter: {}.</translation>
    </message>
    <message>
        <source>Stopped</source>
        <translation>Gestoppt</translation>
    </message>
    <message>
        <source>Failed</source>
        <translation>Fehlgeschlagen</translation>
    </message>
    <message>
        <source>Done</source>
        <translation>Fertig</translation>
    </message>
    <message>
        <source>Done, but not recorded</source>
        <translation>Fertig, aber nicht aufgezeichnet</translation>
    </message>
    <message>
        <source>unit {} at {}</source>
        <translation>Einheit {} an {}</translation>
    </message>
    <message>
        <source>{} of {} verified</source>
        <translation>{} von {} verifiziert</translation>
    </message>
    <message>
        <source>{} of {} verified; {} failed</source>
        <translation>{} von {} verifiziert; {} fehlgeschlagen</translation>
    </message>
    <message>
        <source>{}{} units; {}</source>
        <translation>{}{} Einheiten; {}</translation>
    </message>
    <message>
        <source>{} units{}; {:.1f} s</source>
        <translation>{} Einheiten{}; {:.1f} s</translation>
    </message>
    <message>
        <source>; {} not run</source>
        <translation>; {} nicht gelaufen</translation>
    </message>
    <message>
        <source>
Failed: {}; each row says why</source>
        <translation>
Fehlgeschlagen: {}; jede Zeile nennt den Grund</translation>
    </message>
    <message>
        <source>{} of {} units ended</source>
        <translation>{} von {} Einheiten beendet</translation>
    </message>
</context>
<context>
    <name>Verify</name>
    <message>
        <source>{} bytes of boot flash</source>
        <translation>{} Bytes Boot-Flash</translation>
    </message>
    <message>
        <source> and </source>
        <translation> und </translation>
    </message>
    <message>
        <source>{} bytes outside the program-flash window</source>
        <translation>{} Bytes außerhalb des Programm-Flash-Fensters</translation>
    </message>
    <message>
        <source>the blocks whose CRC was asked for before</source>
        <translation>den Blöcken, deren CRC zuvor erfragt wurde</translation>
    </message>
    <message>
        <source>the frames of {}</source>
        <translation>den Frames von {}</translation>
    </message>
    <message>
        <source>replies came back up to {:.1f} ms after their request, later than the link waited before {}</source>
        <translation>Antworten kamen bis zu {:.1f} ms nach ihrer Anfrage zurück, später als die Verbindung wartete vor {}</translation>
    </message>
    <message>
        <source>frames kept coming from the device, so the link never went quiet before {}</source>
        <translation>vom Gerät kamen weiter Frames, daher wurde die Verbindung nie ruhig vor {}</translation>
    </message>
    <message>
        <source>; also, </source>
        <translation>; außerdem: </translation>
    </message>
    <message>
        <source>the device&apos;s CRC is 0x{:04X}, {} is 0x{:04X}</source>
        <translation>die CRC des Geräts ist 0x{:04X}, {} ist 0x{:04X}</translation>
    </message>
    <message>
        <source>the whole range&apos;s CRC matched, but the block at 0x{:08X} ({} bytes) differs: the device&apos;s CRC is 0x{:04X}, {} is 0x{:04X}</source>
        <translation>die CRC des ganzen Bereichs stimmte, aber der Block bei 0x{:08X} ({} Bytes) weicht ab: die CRC des Geräts ist 0x{:04X}, {} ist 0x{:04X}</translation>
    </message>
    <message>
        <source>the device&apos;s verify reply carried no CRC</source>
        <translation>die Verifikationsantwort des Geräts enthielt keine CRC</translation>
    </message>
    <message>
        <source>the device&apos;s CRC matched, but {}: that a copy answered one of them cannot be ruled out</source>
        <translation>die CRC des Geräts stimmte, aber {}: dass eine Kopie eine davon beantwortet hat, ist nicht auszuschließen</translation>
    </message>
    <message>
        <source>the device&apos;s CRC matched, but {}: the wait for quiet hit its limit, and that a stray reply answered one of them cannot be ruled out</source>
        <translation>die CRC des Geräts stimmte, aber {}: das Warten auf Ruhe erreichte seine Grenze, und dass eine verirrte Antwort eine davon beantwortet hat, ist nicht auszuschließen</translation>
    </message>
    <message>
        <source>verification failed</source>
        <translation>Verifikation fehlgeschlagen</translation>
    </message>
    <message>
        <source>the file&apos;s with the unit&apos;s data</source>
        <translation>die der Datei mit den Daten der Einheit</translation>
    </message>
    <message>
        <source>the file&apos;s</source>
        <translation>die der Datei</translation>
    </message>
</context>
<context>
    <name>flashgate::CDeviceTable</name>
    <message>
        <source>Unit</source>
        <translation>Einheit</translation>
    </message>
    <message>
        <source>Address</source>
        <translation>Adresse</translation>
    </message>
    <message>
        <source>Phase</source>
        <translation>Phase</translation>
    </message>
    <message>
        <source>KiB/s</source>
        <translation>KiB/s</translation>
    </message>
    <message>
        <source>Time</source>
        <translation>Zeit</translation>
    </message>
    <message>
        <source>Result</source>
        <translation>Ergebnis</translation>
    </message>
    <message>
        <source>Units</source>
        <translation>Einheiten</translation>
    </message>
    <message>
        <source>running</source>
        <translation>läuft</translation>
    </message>
    <message>
        <source>done</source>
        <translation>fertig</translation>
    </message>
    <message>
        <source> — not recorded in the history</source>
        <translation> — nicht im Verlauf aufgezeichnet</translation>
    </message>
</context>
<context>
    <name>flashgate::CFlashgateDlg</name>
    <message>
        <source>&amp;Program</source>
        <translation>&amp;Programmieren</translation>
    </message>
    <message>
        <source>&amp;Program 1 unit</source>
        <translation>1 Einheit &amp;programmieren</translation>
    </message>
    <message>
        <source>&amp;Program %1 units</source>
        <translation>%1 Einheiten &amp;programmieren</translation>
    </message>
    <message>
        <source>select a row, then scan its serial</source>
        <translation>eine Zeile wählen, dann ihre Seriennummer scannen</translation>
    </message>
    <message>
        <source>scan or type a serial</source>
        <translation>Seriennummer scannen oder eingeben</translation>
    </message>
    <message>
        <source>&amp;Retry</source>
        <translation>&amp;Wiederholen</translation>
    </message>
    <message>
        <source>No firmware loaded: Load Firmware, or drop a HEX file here</source>
        <translation>Keine Firmware geladen: Firmware laden oder eine HEX-Datei hier ablegen</translation>
    </message>
    <message>
        <source>&lt;br&gt;Release %1</source>
        <translation>&lt;br&gt;Release %1</translation>
    </message>
    <message>
        <source>No firmware loaded: %1 was refused: %2</source>
        <translation>Keine Firmware geladen: %1 wurde abgelehnt: %2</translation>
    </message>
    <message>
        <source>&lt;br&gt;&lt;b&gt;Changed on disk since it was last loaded (was %1)&lt;/b&gt;</source>
        <translation>&lt;br&gt;&lt;b&gt;Auf der Platte geändert seit dem letzten Laden (war %1)&lt;/b&gt;</translation>
    </message>
    <message>
        <source>A run is under way: %1 waits here for the next run</source>
        <translation>Ein Lauf ist im Gange: %1 wartet hier auf den nächsten Lauf</translation>
    </message>
    <message>
        <source>A run is under way: %1 waits here; Enter gives it to the selected row once it ends</source>
        <translation>Ein Lauf ist im Gange: %1 wartet hier; Enter gibt sie der gewählten Zeile, sobald er endet</translation>
    </message>
    <message>
        <source>A run is under way; scan the next unit&apos;s serial when you like</source>
        <translation>Ein Lauf ist im Gange; die Seriennummer der nächsten Einheit jederzeit scannen</translation>
    </message>
    <message>
        <source>Stopping…</source>
        <translation>Wird gestoppt…</translation>
    </message>
    <message>
        <source>No firmware loaded: load a release first</source>
        <translation>Keine Firmware geladen: zuerst ein Release laden</translation>
    </message>
    <message>
        <source>%1 units</source>
        <translation>%1 Einheiten</translation>
    </message>
    <message>
        <source>Resetting %1 — %2</source>
        <translation>Zurücksetzen %1 — %2</translation>
    </message>
    <message>
        <source>Verifying %1 — %2</source>
        <translation>Verifizieren %1 — %2</translation>
    </message>
    <message>
        <source>Programming %1 — %2</source>
        <translation>Programmieren %1 — %2</translation>
    </message>
    <message>
        <source>P&amp;rogram failed ones again</source>
        <translation>Fehlgeschlagene &amp;wiederholen</translation>
    </message>
    <message>
        <source>Firmware (*.hex *.ihx *.HEX *.fgrel);;Intel HEX (*.hex *.ihx *.HEX);;Release file (*.fgrel);;All files (*)</source>
        <translation>Firmware (*.hex *.ihx *.HEX *.fgrel);;Intel HEX (*.hex *.ihx *.HEX);;Release-Datei (*.fgrel);;Alle Dateien (*)</translation>
    </message>
    <message>
        <source>Load Firmware</source>
        <translation>Firmware laden</translation>
    </message>
    <message>
        <source>Load a list of units</source>
        <translation>Eine Liste von Einheiten laden</translation>
    </message>
    <message>
        <source>Lists of units (*.txt *.list);;All files (*)</source>
        <translation>Listen von Einheiten (*.txt *.list);;Alle Dateien (*)</translation>
    </message>
    <message>
        <source>%1 has changed on disk since it was loaded, so it was not flashed.

Load it again?</source>
        <translation>%1 wurde auf der Platte geändert, seit sie geladen wurde, und wurde daher nicht geflasht.

Erneut laden?</translation>
    </message>
    <message>
        <source>The list holds %1 units. Does the file replace them, or add to them?</source>
        <translation>Die Liste enthält %1 Einheiten. Ersetzt die Datei sie, oder kommt sie hinzu?</translation>
    </message>
    <message>
        <source>&amp;Replace</source>
        <translation>&amp;Ersetzen</translation>
    </message>
    <message>
        <source>A&amp;dd to them</source>
        <translation>&amp;Hinzufügen</translation>
    </message>
    <message>
        <source>&amp;Load Firmware</source>
        <translation>&amp;Firmware laden</translation>
    </message>
    <message>
        <source>Choose an Intel HEX file (or drop one on the window)</source>
        <translation>Eine Intel-HEX-Datei wählen (oder auf dem Fenster ablegen)</translation>
    </message>
    <message>
        <source>Firmware</source>
        <translation>Firmware</translation>
    </message>
    <message>
        <source>How far the run has come</source>
        <translation>Wie weit der Lauf ist</translation>
    </message>
    <message>
        <source>Phase</source>
        <translation>Phase</translation>
    </message>
    <message>
        <source>Log</source>
        <translation>Protokoll</translation>
    </message>
    <message>
        <source>Show or fold away the log of the last run</source>
        <translation>Das Protokoll des letzten Laufs zeigen oder einklappen</translation>
    </message>
    <message>
        <source>S&amp;ound when a run ends</source>
        <translation>&amp;Akustisches Signal am Ende eines Laufs</translation>
    </message>
    <message>
        <source>The IPv4 address of the KT84LINK to program; Enter programs it</source>
        <translation>Die IPv4-Adresse des zu programmierenden KT84LINK; Enter programmiert ihn</translation>
    </message>
    <message>
        <source>KT84LINK &amp;IP </source>
        <translation>KT84LINK-&amp;IP </translation>
    </message>
    <message>
        <source>(Factory IP: %1)</source>
        <translation>(Werks-IP: %1)</translation>
    </message>
    <message>
        <source>Address message</source>
        <translation>Meldung zur Adresse</translation>
    </message>
    <message>
        <source>What Enter programs</source>
        <translation>Was Enter programmiert</translation>
    </message>
    <message>
        <source>The unit&apos;s identity for the history; a scanner&apos;s Enter programs it</source>
        <translation>Die Identität der Einheit für den Verlauf; das Enter eines Scanners programmiert sie</translation>
    </message>
    <message>
        <source>&amp;Unit</source>
        <translation>&amp;Einheit</translation>
    </message>
    <message>
        <source>&amp;Add to list</source>
        <translation>&amp;Zur Liste hinzufügen</translation>
    </message>
    <message>
        <source>Add the address and unit above to the list of units to program</source>
        <translation>Adresse und Einheit oben zur Liste der zu programmierenden Einheiten hinzufügen</translation>
    </message>
    <message>
        <source>Add u&amp;nits…</source>
        <translation>Einheiten hi&amp;nzufügen…</translation>
    </message>
    <message>
        <source>Paste a list of units, or enter a range such as 127.0.0.11-26</source>
        <translation>Eine Liste von Einheiten einfügen oder einen Bereich wie 127.0.0.11-26 eingeben</translation>
    </message>
    <message>
        <source>Load lis&amp;t…</source>
        <translation>Lis&amp;te laden…</translation>
    </message>
    <message>
        <source>Load a list of units in the format of flashgate --devices</source>
        <translation>Eine Liste von Einheiten im Format von flashgate --devices laden</translation>
    </message>
    <message>
        <source>Cl&amp;ear list</source>
        <translation>Liste &amp;leeren</translation>
    </message>
    <message>
        <source>Reboot each unit into its boot loader, erase, program, verify and start it</source>
        <translation>Jede Einheit in ihren Bootloader neu starten, löschen, programmieren, verifizieren und starten</translation>
    </message>
    <message>
        <source>Run again on the units that failed, and only those</source>
        <translation>Erneut laufen lassen, nur auf den fehlgeschlagenen Einheiten</translation>
    </message>
    <message>
        <source>Reset</source>
        <translation>Zurücksetzen</translation>
    </message>
    <message>
        <source>&amp;Stop</source>
        <translation>&amp;Stopp</translation>
    </message>
    <message>
        <source>Stop the run (Escape): each unit under way is left where it was, and recorded so</source>
        <translation>Den Lauf stoppen (Escape): jede laufende Einheit bleibt, wo sie war, und wird so aufgezeichnet</translation>
    </message>
    <message>
        <source>&amp;History…</source>
        <translation>&amp;Verlauf…</translation>
    </message>
    <message>
        <source>The last runs, by unit, with export to CSV</source>
        <translation>Die letzten Läufe, nach Einheit, mit Export nach CSV</translation>
    </message>
    <message>
        <source>Not started</source>
        <translation>Nicht gestartet</translation>
    </message>
    <message>
        <source>%1. Nothing was sent to any unit.</source>
        <translation>%1. Nichts wurde an eine Einheit gesendet.</translation>
    </message>
    <message>
        <source>✗ Not started — %1</source>
        <translation>✗ Nicht gestartet — %1</translation>
    </message>
    <message>
        <source>%1 was verified at %2 with this file: program it again?</source>
        <translation>%1 wurde um %2 mit dieser Datei verifiziert: erneut programmieren?</translation>
    </message>
    <message>
        <source>%1 was not programmed again: it was verified at %2 with this file</source>
        <translation>%1 wurde nicht erneut programmiert: sie wurde um %2 mit dieser Datei verifiziert</translation>
    </message>
    <message>
        <source>A list of %1 units is the target: Add puts this address in it; Clear list to program one unit</source>
        <translation>Eine Liste von %1 Einheiten ist das Ziel: Hinzufügen nimmt diese Adresse auf; Liste leeren, um eine Einheit zu programmieren</translation>
    </message>
    <message>
        <source>A unit is being programmed. Closing now leaves it in its boot loader without a verified application.

Close anyway?</source>
        <translation>Eine Einheit wird programmiert. Jetzt zu schließen lässt sie ohne verifizierte Anwendung in ihrem Bootloader.

Trotzdem schließen?</translation>
    </message>
    <message>
        <source>%1; no unit was added</source>
        <translation>%1; keine Einheit wurde hinzugefügt</translation>
    </message>
    <message>
        <source>Clear the list of %1 units? The results of %2 of them go with it (the history keeps them).</source>
        <translation>Die Liste von %1 Einheiten leeren? Die Ergebnisse von %2 davon gehen mit (der Verlauf behält sie).</translation>
    </message>
    <message>
        <source>A list of %1 units is the target: select a unit&apos;s row to give it this serial, or Clear list to program one unit</source>
        <translation>Eine Liste von %1 Einheiten ist das Ziel: die Zeile einer Einheit wählen, um ihr diese Seriennummer zu geben, oder Liste leeren, um eine Einheit zu programmieren</translation>
    </message>
    <message>
        <source>Scan or type the serial of the selected unit</source>
        <translation>Die Seriennummer der gewählten Einheit scannen oder eingeben</translation>
    </message>
    <message>
        <source>%1 is already the unit at %2</source>
        <translation>%1 ist bereits die Einheit an %2</translation>
    </message>
</context>
<context>
    <name>flashgate::CHistoryView</name>
    <message>
        <source>Any time</source>
        <translation>Jederzeit</translation>
    </message>
    <message>
        <source>Today</source>
        <translation>Heute</translation>
    </message>
    <message>
        <source>The last 7 days</source>
        <translation>Die letzten 7 Tage</translation>
    </message>
    <message>
        <source>The last 30 days</source>
        <translation>Die letzten 30 Tage</translation>
    </message>
    <message>
        <source>History — Flashgate</source>
        <translation>Verlauf — Flashgate</translation>
    </message>
    <message>
        <source>Export history</source>
        <translation>Verlauf exportieren</translation>
    </message>
    <message>
        <source>CSV (*.csv);;All files (*)</source>
        <translation>CSV (*.csv);;Alle Dateien (*)</translation>
    </message>
    <message>
        <source>all units (a part of a serial will do)</source>
        <translation>alle Einheiten (ein Teil einer Seriennummer genügt)</translation>
    </message>
    <message>
        <source>&amp;Unit</source>
        <translation>&amp;Einheit</translation>
    </message>
    <message>
        <source>All outcomes</source>
        <translation>Alle Ergebnisse</translation>
    </message>
    <message>
        <source>Passed</source>
        <translation>Bestanden</translation>
    </message>
    <message>
        <source>Failed</source>
        <translation>Fehlgeschlagen</translation>
    </message>
    <message>
        <source>&amp;Outcome</source>
        <translation>Er&amp;gebnis</translation>
    </message>
    <message>
        <source>&amp;When</source>
        <translation>&amp;Zeitraum</translation>
    </message>
    <message>
        <source>This station</source>
        <translation>Diese Station</translation>
    </message>
    <message>
        <source>Whole line</source>
        <translation>Ganze Linie</translation>
    </message>
    <message>
        <source>&amp;Export CSV…</source>
        <translation>CSV e&amp;xportieren…</translation>
    </message>
    <message>
        <source>Time</source>
        <translation>Zeit</translation>
    </message>
    <message>
        <source>Unit</source>
        <translation>Einheit</translation>
    </message>
    <message>
        <source>Device</source>
        <translation>Gerät</translation>
    </message>
    <message>
        <source>File</source>
        <translation>Datei</translation>
    </message>
    <message>
        <source>Outcome</source>
        <translation>Ergebnis</translation>
    </message>
    <message>
        <source>Reason</source>
        <translation>Grund</translation>
    </message>
    <message>
        <source>Duration</source>
        <translation>Dauer</translation>
    </message>
    <message>
        <source>Unit data</source>
        <translation>Einheitendaten</translation>
    </message>
    <message>
        <source>No runs to show: %1</source>
        <translation>Keine Läufe anzuzeigen: %1</translation>
    </message>
    <message>
        <source>1 run shown, newest first</source>
        <translation>1 Lauf angezeigt, neueste zuerst</translation>
    </message>
    <message>
        <source>%1 runs shown, newest first</source>
        <translation>%1 Läufe angezeigt, neueste zuerst</translation>
    </message>
    <message>
        <source> (the latest %1)</source>
        <translation> (die letzten %1)</translation>
    </message>
    <message>
        <source>every station of the line</source>
        <translation>jede Station der Linie</translation>
    </message>
    <message>
        <source>%1%2; %3</source>
        <translation>%1%2; %3</translation>
    </message>
    <message>
        <source>%1 at %2</source>
        <translation>%1 an %2</translation>
    </message>
    <message>
        <source>%1 runs exported to %2</source>
        <translation>%1 Läufe nach %2 exportiert</translation>
    </message>
    <message>
        <source>Not exported: %1: %2</source>
        <translation>Nicht exportiert: %1: %2</translation>
    </message>
    <message>
        <source>No runs to show: %1: no run history there yet</source>
        <translation>Keine Läufe anzuzeigen: %1: dort gibt es noch keinen Laufverlauf</translation>
    </message>
    <message>
        <source>The whole line this shift, since %1: asking the line’s history…</source>
        <translation>Die ganze Linie in dieser Schicht, seit %1: der Verlauf der Linie wird abgefragt…</translation>
    </message>
    <message>
        <source>The whole line this shift, since %1: not shown: %2</source>
        <translation>Die ganze Linie in dieser Schicht, seit %1: nicht angezeigt: %2</translation>
    </message>
    <message>
        <source>The whole line this shift, since %1: %2 passed, %3 failed, %4 stopped</source>
        <translation>Die ganze Linie in dieser Schicht, seit %1: %2 bestanden, %3 fehlgeschlagen, %4 gestoppt</translation>
    </message>
    <message>
        <source>Asking the line’s history…</source>
        <translation>Der Verlauf der Linie wird abgefragt…</translation>
    </message>
</context>
<context>
    <name>flashgate::CIpv4Edit</name>
    <message>
        <source>Address field %1</source>
        <translation>Adressfeld %1</translation>
    </message>
    <message>
        <source>octet %1 is empty: type 0–255 before the dot</source>
        <translation>Oktett %1 ist leer: vor dem Punkt 0–255 eingeben</translation>
    </message>
    <message>
        <source>an address has four octets</source>
        <translation>eine Adresse hat vier Oktette</translation>
    </message>
    <message>
        <source>“%1” is not a digit: an address is four numbers 0–255</source>
        <translation>„%1“ ist keine Ziffer: eine Adresse besteht aus vier Zahlen 0–255</translation>
    </message>
    <message>
        <source>octet %1 already has three digits</source>
        <translation>Oktett %1 hat bereits drei Ziffern</translation>
    </message>
    <message>
        <source>%1 is not an octet (0–255)</source>
        <translation>%1 ist kein Oktett (0–255)</translation>
    </message>
    <message>
        <source>“%1” is not an octet (0–255); nothing was pasted</source>
        <translation>„%1“ ist kein Oktett (0–255); nichts wurde eingefügt</translation>
    </message>
    <message>
        <source>%1; nothing was pasted</source>
        <translation>%1; nichts wurde eingefügt</translation>
    </message>
    <message>
        <source>an address has four octets; octet %1 is empty</source>
        <translation>eine Adresse hat vier Oktette; Oktett %1 ist leer</translation>
    </message>
</context>
<context>
    <name>flashgate::CResultTile</name>
    <message>
        <source>Result</source>
        <translation>Ergebnis</translation>
    </message>
</context>
<context>
    <name>flashgate::CShiftChart</name>
    <message>
        <source>Shift chart</source>
        <translation>Schichtdiagramm</translation>
    </message>
    <message>
        <source>Units per hour</source>
        <translation>Einheiten pro Stunde</translation>
    </message>
    <message>
        <source>Failures by cause</source>
        <translation>Fehler nach Ursache</translation>
    </message>
    <message>
        <source>passed</source>
        <translation>i. O.</translation>
    </message>
    <message>
        <source>failed</source>
        <translation>n. i. O.</translation>
    </message>
    <message>
        <source>no unit yet</source>
        <translation>noch keine Einheit</translation>
    </message>
    <message>
        <source>failed units</source>
        <translation>fehlgeschlagene Einheiten</translation>
    </message>
    <message>
        <source>no failure</source>
        <translation>kein Fehler</translation>
    </message>
</context>
<context>
    <name>flashgate::CShiftView</name>
    <message>
        <source>Shift</source>
        <translation>Schicht</translation>
    </message>
    <message>
        <source>Ne&amp;w shift</source>
        <translation>Neue Schi&amp;cht</translation>
    </message>
    <message>
        <source>Start the counts and the list of recent units again</source>
        <translation>Die Zählung und die Liste der letzten Einheiten neu beginnen</translation>
    </message>
    <message>
        <source>Recent units</source>
        <translation>Letzte Einheiten</translation>
    </message>
</context>
<context>
    <name>flashgate::CUnitsDialog</name>
    <message>
        <source>Add units</source>
        <translation>Einheiten hinzufügen</translation>
    </message>
    <message>
        <source>One unit a line: an address, then its unit if it has one.
A range of the last octet adds each address: 127.0.0.11-26
Ctrl+Enter adds them.</source>
        <translation>Eine Einheit pro Zeile: eine Adresse, dann ihre Einheit, falls sie eine hat.
Ein Bereich des letzten Oktetts fügt jede Adresse hinzu: 127.0.0.11-26
Strg+Enter fügt sie hinzu.</translation>
    </message>
    <message>
        <source>&amp;Add units</source>
        <translation>Einheiten &amp;hinzufügen</translation>
    </message>
    <message>
        <source>%1; no unit was added</source>
        <translation>%1; keine Einheit wurde hinzugefügt</translation>
    </message>
</context>
</TS>
