% SPDX-License-Identifier: GPL-3.0-or-later
% The test's timed screens in Psychtoolbox-3, with its standard idiom: each screen is flipped
% half a frame before it is due, counted from the onset the previous flip returned. Per task the
% caption "Задание N" for 1000 ms, the task's nine numbers for 2000 ms, then the answer screen
% and a pause before the next task; laid out as the program lays them out on a 1280x1024 screen.
%   octave --no-gui -q --eval "ptb_screens(TASKS)"
function ptb_screens(tasks)
  if nargin < 1
    tasks = 10;
  elseif ischar(tasks)
    tasks = str2double(tasks);
  end
  % The test's five sets, one row per task.
  sets = [14 25 38 43 57 69 78 89 97; 12 23 34 41 58 65 79 84 92; ...
          17 26 37 45 56 59 63 75 87; 15 31 35 47 52 61 73 85 98; ...
          18 24 48 53 61 67 79 93 96];
  % "Задание " as code points: Octave's strings are bytes.
  caption = [1047 1072 1076 1072 1085 1080 1077 32];
  face = [239 239 239];  % the window's colour
  green = [0 128 0];
  Screen('Preference', 'SkipSyncTests', 1); % no refresh to synchronise with on Xvfb
  Screen('Preference', 'VisualDebugLevel', 0);
  Screen('Preference', 'Verbosity', 1);
  try
    win = Screen('OpenWindow', max(Screen('Screens')), face);
    ifi = Screen('GetFlipInterval', win);
    [w, h] = Screen('WindowSize', win);
    % The design's 1028x753 centred, as the program places it.
    ox = max(0, floor((w - 1028) / 2));
    oy = max(0, floor((h - 753) / 2));
    Screen('TextFont', win, 'Liberation Sans');
    onset = Screen('Flip', win);
    WaitSecs(0.5);
    for task = 1:tasks
      numbers = sets(mod(task - 1, 5) + 1, :);
      Screen('TextSize', win, 69);
      Screen('TextStyle', win, 1);
      DrawFormattedText(win, [caption double(num2str(mod(task - 1, 5) + 1))], 'center', ...
                        'center', green, [], [], [], [], [], ...
                        [ox + 320, oy + 296, ox + 666, oy + 380]);
      shown = Screen('Flip', win, onset + 0.5 - 0.5 * ifi);
      Screen('TextSize', win, 93);
      Screen('TextStyle', win, 0);
      for p = 1:9
        r = floor((p - 1) / 3);
        c = mod(p - 1, 3);
        box = [ox + 163 + 248 * c, oy + 36 + 184 * r, ox + 333 + 248 * c, oy + 186 + 184 * r];
        Screen('FrameRect', win, [128 128 128], box, 2);
        DrawFormattedText(win, num2str(numbers(p)), 'center', 'center', [0 0 0], [], [], [], ...
                          [], [], box);
      end
      exposure = Screen('Flip', win, shown + 1.0 - 0.5 * ifi);
      onset = Screen('Flip', win, exposure + 2.0 - 0.5 * ifi); % the answer screen
    end
    WaitSecs(0.5);
    sca;
  catch err
    sca;
    fprintf(2, 'ptb_screens: %s\n', err.message);
    exit(1);
  end
end
